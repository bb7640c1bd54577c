// The real file operations, for tests that change only a few of them.
#pragma once

#include "storage/file_ops.h"

namespace folioset::testing {

// A pass-through base for test doubles: each method hands its arguments to the real operation and
// returns the result as is. A subclass overrides just the calls it wants to change and reaches the
// real ones through real_, as FailNth does to run an operation it does not fail. An operation
// added to FileOps needs a forwarder here too.
class ForwardingFileOps : public FileOps {
 public:
  // Nothing runs after the real call in these forwarders, so errno reaches the caller as that call
  // left it.
  int Open(const char* p, int f, mode_t m) override { return real_.Open(p, f, m); }
  ssize_t Read(int fd, void* b, std::size_t n) override { return real_.Read(fd, b, n); }
  ssize_t Write(int fd, const void* b, std::size_t n) override { return real_.Write(fd, b, n); }
  int Fsync(int fd) override { return real_.Fsync(fd); }
  // Forwarded even by a subclass that reports a failed close, as FailNth does, so that the
  // descriptor is still released.
  int Close(int fd) override { return real_.Close(fd); }
  int Rename(const char* a, const char* b) override { return real_.Rename(a, b); }
  int SyncDir(const char* d) override { return real_.SyncDir(d); }
  int Lstat(const char* p, struct stat* st) override { return real_.Lstat(p, st); }
  ssize_t Readlink(const char* p, char* b, std::size_t n) override {
    return real_.Readlink(p, b, n);
  }
  int Fstat(int fd, struct stat* st) override { return real_.Fstat(fd, st); }
  int Fchmod(int fd, mode_t m) override { return real_.Fchmod(fd, m); }
  int Fchown(int fd, uid_t u, gid_t g) override { return real_.Fchown(fd, u, g); }
  int Unlink(const char* p) override { return real_.Unlink(p); }
  int LinkOpenFile(int fd, const char* to) override { return real_.LinkOpenFile(fd, to); }
  ssize_t ListXattrs(int fd, char* b, std::size_t n) override { return real_.ListXattrs(fd, b, n); }
  ssize_t GetXattr(int fd, const char* k, void* v, std::size_t n) override {
    return real_.GetXattr(fd, k, v, n);
  }
  int SetXattr(int fd, const char* k, const void* v, std::size_t n, int f) override {
    return real_.SetXattr(fd, k, v, n, f);
  }
  int RemoveXattr(int fd, const char* k) override { return real_.RemoveXattr(fd, k); }
  int Allocate(int fd, off_t n) override { return real_.Allocate(fd, n); }
  int Ftruncate(int fd, off_t n) override { return real_.Ftruncate(fd, n); }
  off_t Lseek(int fd, off_t at, int whence) override { return real_.Lseek(fd, at, whence); }
  ssize_t Pread(int fd, void* b, std::size_t n, off_t at) override {
    return real_.Pread(fd, b, n, at);
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    return real_.Pwrite(fd, b, n, at);
  }
  int Statx(const char* p, unsigned int m, struct statx* st) override {
    return real_.Statx(p, m, st);
  }
  int Access(const char* p, int m) override { return real_.Access(p, m); }
  int Flock(int fd, int op) override { return real_.Flock(fd, op); }

 protected:
  // Protected so that overrides can call it directly. The initialiser binds it, so subclasses need
  // not pass anything to a base constructor.
  FileOps& real_ = PosixFileOps();
};

}  // namespace folioset::testing
