/*
 * Fills FileFacts on Windows from an open handle: the size comes from the two 32-bit halves, and
 * both times are converted from UTC file time to local broken-down time. A failed open returns the
 * system's code in error. A failed query leaves error 0 with zero size and zeroed times.
 */
#include <windows.h>

#include "app/file_facts.h"
#include "util/wide_text.h"

namespace proshivon {

namespace {

std::tm localTm(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME t{};
  std::tm out{};
  // On a failed conversion the tm stays all zero.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return out;
  out.tm_year = t.wYear - 1900;
  out.tm_mon = t.wMonth - 1;
  out.tm_mday = t.wDay;
  out.tm_hour = t.wHour;
  out.tm_min = t.wMinute;
  out.tm_sec = t.wSecond;
  return out;
}

}  // namespace

FileFacts fileFacts(const std::string& path) {
  FileFacts facts;
  // Opened for reading without sharing, as a load would find it.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    facts.error = static_cast<int>(GetLastError());
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info)) {
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // An all-zero creation time counts as unknown, and the modification time stands in.
    const bool noCreation = info.ftCreationTime.dwLowDateTime == 0 && info.ftCreationTime.dwHighDateTime == 0;
    facts.modified = localTm(info.ftLastWriteTime);
    facts.created = noCreation ? facts.modified : localTm(info.ftCreationTime);
  }
  CloseHandle(file);
  return facts;
}

}  // namespace proshivon
