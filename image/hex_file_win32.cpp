/*
 * The Windows form of readHexFile: refuses directories and any handle that is not a disk file
 * before reading, reads the file whole within kMaxHexFileSize, and returns GetLastError codes in
 * HexError.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "image/hex_reader.h"
#include "util/wide_text.h"

namespace proshivon {

namespace {

int lastError() {
  return static_cast<int>(::GetLastError());
}

}  // namespace

HexError readHexFile(const std::string& path, std::string& contents) {
  contents.clear();
  const std::wstring wide = widen(path);
  // A directory is told apart before the open, which would refuse it with a
  // bare "access denied".
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // When the attributes cannot be read, the open below runs anyway, and its own error reports the
  // cause.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {HexFault::IsDirectory, ERROR_DIRECTORY};
  // Sharing read and write lets the file be read while another program holds it open for writing;
  // OPEN_EXISTING fails on a missing path rather than creating a file.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {HexFault::CannotOpen, lastError()};
  // Closes the handle on every return after a successful open.
  struct Closer {
    HANDLE file;
    ~Closer() { ::CloseHandle(file); }
  } closer{file};
  // A pipe or a device (CON, COM1) could block: never read.
  if (::GetFileType(file) != FILE_TYPE_DISK) return {HexFault::NotRegularFile};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return {HexFault::CannotRead, lastError()};
  if (size.QuadPart > kMaxHexFileSize) return {HexFault::CannotRead, ERROR_FILE_TOO_LARGE};
  contents.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  for (;;) {
    // The unread room is at most the cap plus 4096 bytes, so the DWORD cast on the next line
    // cannot truncate it.
    if (done == contents.size()) contents.resize(done + 4096);  // the file may have grown
    DWORD n = 0;
    if (!::ReadFile(file, contents.data() + done, static_cast<DWORD>(contents.size() - done), &n, nullptr)) {
      const int err = lastError();
      contents.clear();
      return {HexFault::CannotRead, err};
    }
    // A successful synchronous read of zero bytes is the end of the file.
    if (n == 0) break;
    done += n;
    if (done > static_cast<std::size_t>(kMaxHexFileSize)) {
      contents.clear();
      return {HexFault::CannotRead, ERROR_FILE_TOO_LARGE};
    }
  }
  contents.resize(done);
  return {};
}

}  // namespace proshivon
