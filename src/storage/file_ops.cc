#include "storage/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace folioset {
namespace {

class Posix final : public FileOps {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override { return ::read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, std::size_t n) override { return ::write(fd, buf, n); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int SyncDir(const char* dir) override {
    const int fd = Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // A directory we may write but not read cannot be opened to sync; the
    // rename in it is then as durable as the file system makes it, and
    // calling the save failed would misreport a file that is in place.
    if (fd < 0) return errno == EACCES ? 0 : -1;
    int rc = ::fsync(fd);
    // Some file systems cannot sync a directory at all; the rename is then as
    // durable as they make it.
    if (rc < 0 && errno == EINVAL) rc = 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
  }
};

}  // namespace

FileOps& PosixFileOps() {
  static Posix ops;
  return ops;
}

}  // namespace folioset
