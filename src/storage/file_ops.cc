#include "storage/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace folioset {
namespace {

// What `call()` returns, called again where a signal interrupted it.
template <typename Call>
int Retried(Call call) {
  int rc;
  do rc = call();
  while (rc < 0 && errno == EINTR);
  return rc;
}

class Posix final : public FileOps {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    // An unnamed file is named through /proc (see LinkOpenFile); without it
    // only a privileged user could name one, so it counts as not supported
    // and the save takes a named file from the start.
    if ((flags & O_TMPFILE) == O_TMPFILE && ::access("/proc/self/fd", X_OK) != 0) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Retried([&] { return ::open(path, flags, mode); });
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override { return ::read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, std::size_t n) override { return ::write(fd, buf, n); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int SyncDir(const char* dir) override {
    const int fd = Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int rc = ::fsync(fd);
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
  ssize_t ListXattrs(int fd, char* names, std::size_t n) override {
    return ::flistxattr(fd, names, n);
  }
  ssize_t GetXattr(int fd, const char* name, void* value, std::size_t n) override {
    return ::fgetxattr(fd, name, value, n);
  }
  int SetXattr(int fd, const char* name, const void* value, std::size_t n, int flags) override {
    return ::fsetxattr(fd, name, value, n, flags);
  }
  int RemoveXattr(int fd, const char* name) override { return ::fremovexattr(fd, name); }
  int Allocate(int fd, off_t length) override {
    const int rc = Retried([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); });
    // The C library's stand-in would grow the file with zeros, which a
    // reader could take for books.
    if (rc < 0 && errno == ENOSYS) errno = EOPNOTSUPP;
    return rc;
  }
  int Ftruncate(int fd, off_t length) override {
    return Retried([&] { return ::ftruncate(fd, length); });
  }
  off_t Lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  ssize_t Pread(int fd, void* buf, std::size_t n, off_t offset) override {
    return ::pread(fd, buf, n, offset);
  }
  ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t offset) override {
    return ::pwrite(fd, buf, n, offset);
  }
  int Statx(const char* path, unsigned int mask, struct statx* st) override {
    if (::statx(AT_FDCWD, path, 0, mask, st) == 0) return 0;
    if (errno != ENOSYS) return -1;
    struct stat plain;
    if (::stat(path, &plain) != 0) return -1;
    *st = {};
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_mode = static_cast<std::uint16_t>(plain.st_mode);
    st->stx_uid = plain.st_uid;
    st->stx_gid = plain.st_gid;
    st->stx_dev_major = major(plain.st_dev);
    st->stx_dev_minor = minor(plain.st_dev);
    return 0;
  }
  int Access(const char* path, int mode) override {
    return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
  }
  int Flock(int fd, int operation) override {
    return Retried([&] { return ::flock(fd, operation); });
  }
};

}  // namespace

FileOps& PosixFileOps() {
  // Built on the first call and shared by later ones.
  static Posix ops;
  return ops;
}

}  // namespace folioset
