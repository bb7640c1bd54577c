#include "storage/whole_io.h"

#include <errno.h>

namespace folioset {

namespace {

// Writes all `n` bytes of `buf` through `put`, which writes at most as many
// as it is given and returns what its system call returns, going on after
// interrupted and short writes. False, with errno set, on a failure or on a
// write that makes no progress (EIO), which would otherwise loop for ever.
template <typename Put>
bool WriteEvery(const void* buf, std::size_t n, Put put) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t done = put(p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {
      errno = EIO;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

bool WriteFullAt(FileOps& files, int fd, const void* buf, std::size_t n, off_t offset) {
  return WriteEvery(buf, n, [&](const char* p, std::size_t left) {
    const ssize_t done = files.Pwrite(fd, p, left, offset);
    if (done > 0) offset += done;
    return done;
  });
}

bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n) {
  return WriteEvery(buf, n,
                    [&](const char* p, std::size_t left) { return files.Write(fd, p, left); });
}

ssize_t ReadFull(FileOps& files, int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = files.Read(fd, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace folioset
