// The real file operations with one of them made to fail: the fault that
// every save, load and repair test drives through each step in turn.
#pragma once

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "forwarding_file_ops.h"

namespace folioset::testing {

// What the file system allows beside the data file. None of these refusals
// is a step of its own.
struct FileSystem {
  // Whether it makes unnamed files; some do not.
  bool unnamed_files = true;
  // Where not 0, creating a file there fails with this error, as in a
  // directory the user may not write or on a read-only file system (and the
  // directory's access check says so): the save then goes in place.
  int create_error = 0;
  // Whether files there have extended attributes; where not, every
  // attribute call answers ENOTSUP.
  bool attributes = true;
  // Whether a file that has a name can be given a second one; where not
  // (as across mounts), linking it fails with EXDEV.
  bool links = true;
};

// The real file operations, except that the `fail_at`-th one (from 1) fails
// with `error` instead of running, and is remembered by its system call's
// name ("open", "write", "syncdir", "link", "fallocate", ...). A failed
// close still releases the descriptor, as Linux does.
class FailNth : public ForwardingFileOps {
 public:
  FailNth(int fail_at, int error, FileSystem fs = {}) : fail_at_(fail_at), error_(error), fs_(fs) {}

  int Open(const char* p, int f, mode_t m) override {
    const bool tmpfile = (f & O_TMPFILE) == O_TMPFILE;
    if (fs_.create_error != 0 && (tmpfile || (f & O_CREAT) != 0)) return Refuse(fs_.create_error);
    if (!fs_.unnamed_files && tmpfile) return Refuse(EOPNOTSUPP);
    if (Fails("open")) return -1;
    const int fd = real_.Open(p, f, m);
    if (fd >= 0 && tmpfile) unnamed_.push_back(fd);
    return fd;
  }
  ssize_t Read(int fd, void* b, std::size_t n) override {
    return Fails("read") ? -1 : real_.Read(fd, b, n);
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    return Fails("write") ? -1 : real_.Write(fd, b, n);
  }
  int Fsync(int fd) override { return Fails("fsync") ? -1 : real_.Fsync(fd); }
  int Close(int fd) override {
    if (!Fails("close")) return real_.Close(fd);
    real_.Close(fd);
    errno = error_;
    return -1;
  }
  int Rename(const char* a, const char* b) override {
    return Fails("rename") ? -1 : real_.Rename(a, b);
  }
  int SyncDir(const char* d) override { return Fails("syncdir") ? -1 : real_.SyncDir(d); }
  int Lstat(const char* p, struct stat* st) override {
    return Fails("lstat") ? -1 : real_.Lstat(p, st);
  }
  ssize_t Readlink(const char* p, char* b, std::size_t n) override {
    return Fails("readlink") ? -1 : real_.Readlink(p, b, n);
  }
  int Fstat(int fd, struct stat* st) override { return Fails("fstat") ? -1 : real_.Fstat(fd, st); }
  int Fchmod(int fd, mode_t m) override { return Fails("fchmod") ? -1 : real_.Fchmod(fd, m); }
  int Fchown(int fd, uid_t u, gid_t g) override {
    return Fails("fchown") ? -1 : real_.Fchown(fd, u, g);
  }
  int Unlink(const char* p) override { return Fails("unlink") ? -1 : real_.Unlink(p); }
  int LinkOpenFile(int fd, const char* to) override {
    if (!fs_.links && std::find(unnamed_.begin(), unnamed_.end(), fd) == unnamed_.end()) {
      return Refuse(EXDEV);
    }
    return Fails("link") ? -1 : real_.LinkOpenFile(fd, to);
  }
  ssize_t ListXattrs(int fd, char* b, std::size_t n) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Fails("listxattr") ? -1 : real_.ListXattrs(fd, b, n);
  }
  ssize_t GetXattr(int fd, const char* k, void* v, std::size_t n) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Fails("getxattr") ? -1 : real_.GetXattr(fd, k, v, n);
  }
  int SetXattr(int fd, const char* k, const void* v, std::size_t n, int f) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Fails("setxattr") ? -1 : real_.SetXattr(fd, k, v, n, f);
  }
  int RemoveXattr(int fd, const char* k) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Fails("removexattr") ? -1 : real_.RemoveXattr(fd, k);
  }
  int Allocate(int fd, off_t n) override { return Fails("fallocate") ? -1 : real_.Allocate(fd, n); }
  int Ftruncate(int fd, off_t n) override {
    return Fails("ftruncate") ? -1 : real_.Ftruncate(fd, n);
  }
  off_t Lseek(int fd, off_t at, int whence) override {
    return Fails("lseek") ? -1 : real_.Lseek(fd, at, whence);
  }
  ssize_t Pread(int fd, void* b, std::size_t n, off_t at) override {
    return Fails("pread") ? -1 : real_.Pread(fd, b, n, at);
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    return Fails("pwrite") ? -1 : real_.Pwrite(fd, b, n, at);
  }
  int Statx(const char* p, unsigned int m, struct statx* st) override {
    return Fails("statx") ? -1 : real_.Statx(p, m, st);
  }
  int Access(const char* p, int m) override {
    if (fs_.create_error != 0) return Refuse(fs_.create_error);
    return Fails("access") ? -1 : real_.Access(p, m);
  }
  int Flock(int fd, int op) override { return Fails("flock") ? -1 : real_.Flock(fd, op); }

  // Whether an operation was made to fail, and which.
  bool failed() const { return failed_ != nullptr; }
  const char* failed_op() const { return failed_ != nullptr ? failed_ : ""; }

 private:
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
  bool Fails(const char* op) {
    if (++calls_ != fail_at_) return false;
    failed_ = op;
    errno = error_;
    return true;
  }

  const int fail_at_;
  const int error_;
  const FileSystem fs_;
  int calls_ = 0;
  const char* failed_ = nullptr;
  std::vector<int> unnamed_;  // descriptors of unnamed files, which may always be named
};

}  // namespace folioset::testing
