#include "storage/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace folioset {
namespace {

class Posix final : public FileOps {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
#ifdef O_TMPFILE
    // An unnamed file is named through /proc (see LinkOpenFile); without it
    // only a privileged user could name one, so it counts as not supported
    // and the save takes a named file from the start.
    if ((flags & O_TMPFILE) == O_TMPFILE && ::access("/proc/self/fd", X_OK) != 0) {
      errno = EOPNOTSUPP;
      return -1;
    }
#endif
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
  int Lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }
  ssize_t Readlink(const char* path, char* buf, std::size_t n) override {
    return ::readlink(path, buf, n);
  }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int Unlink(const char* path) override { return ::unlink(path); }
  int LinkOpenFile(int fd, const char* to) override {
    // Through /proc any user may link a file they opened (Open makes no
    // unnamed file where /proc cannot be reached).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
  }
};

}  // namespace

FileOps& PosixFileOps() {
  static Posix ops;
  return ops;
}

bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = files.Write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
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
