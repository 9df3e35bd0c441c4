#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/file_facts.h"

namespace proshivon {

FileFacts fileFacts(const std::string& path) {
  FileFacts facts;
  // Not blocking: a FIFO without a writer would hang the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    facts.error = errno;
    return facts;
  }
  struct statx st {};
  const bool stated = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
  ::close(fd);
  if (!stated) return facts;  // shown with what was read
  // A directory opens here, but it is no file to load: its properties would
  // be a block size.
  if (S_ISDIR(st.stx_mode)) {
    facts.error = EISDIR;
    return facts;
  }
  facts.size = st.stx_size;
  const time_t modified = st.stx_mtime.tv_sec;
  // Not every file system keeps a creation time.
  const time_t created = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0 ? st.stx_btime.tv_sec : modified;
  ::localtime_r(&modified, &facts.modified);
  ::localtime_r(&created, &facts.created);
  return facts;
}

}  // namespace proshivon
