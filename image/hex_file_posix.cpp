/*
 * Reads a whole regular file into a string through POSIX descriptor calls, refusing directories,
 * FIFOs and devices before any read and capping the size at kMaxHexFileSize.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "image/hex_reader.h"

namespace proshivon {

HexError readHexFile(const std::string& path, std::string& contents) {
  contents.clear();
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {HexFault::CannotOpen, errno};
  // Closes the descriptor on every return after a successful open.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {HexFault::CannotRead, errno};
  if (S_ISDIR(st.st_mode)) return {HexFault::IsDirectory, EISDIR};
  if (!S_ISREG(st.st_mode)) return {HexFault::NotRegularFile};
  if (st.st_size > kMaxHexFileSize) return {HexFault::CannotRead, EFBIG};
  contents.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    // The buffer starts at the fstat size; when a read fills it, 4096 more bytes are added. A
    // 100-byte file reads 100, grows to 4196, reads 0, then shrinks back to 100.
    if (done == contents.size()) contents.resize(done + 4096);  // the file may have grown
    const ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      // An interrupted read retries and keeps the bytes already read.
      if (errno == EINTR) continue;
      const int err = errno;
      contents.clear();
      return {HexFault::CannotRead, err};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A file that grew past the cap while being read is refused like one that started too large.
    if (done > static_cast<std::size_t>(kMaxHexFileSize)) {
      contents.clear();
      return {HexFault::CannotRead, EFBIG};
    }
  }
  contents.resize(done);
  return {};
}

}  // namespace proshivon
