// The file-system calls that loading and saving make, and nothing else goes
// around them. Each returns what its POSIX namesake returns (-1 with errno set
// on failure), so a test can make any single step fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace folioset {

// How long a save waits for another process to let go of the lock on the
// data file's directory before it goes on without it: long enough for any
// save of this project to check, keep and rename, short enough that another
// user who holds the lock on a shared directory cannot stop a save.
inline constexpr int kSaveLockWaitSeconds = 5;

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buf, std::size_t n) = 0;
  virtual ssize_t Write(int fd, const void* buf, std::size_t n) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  // Makes a rename inside `dir` durable: opens the directory and syncs it.
  virtual int SyncDir(const char* dir) = 0;
  virtual int Lstat(const char* path, struct stat* st) = 0;
  virtual ssize_t Readlink(const char* path, char* buf, std::size_t n) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int Unlink(const char* path) = 0;
  // Gives the file open as `fd` one more name, `to`, which must not exist:
  // a file made with O_TMPFILE its first, a named one a second name for the
  // same bytes (a hard link, as linkat following /proc/self/fd/N).
  virtual int LinkOpenFile(int fd, const char* to) = 0;
  // Extended attributes of an open file (flistxattr, fgetxattr, fsetxattr,
  // fremovexattr).
  virtual ssize_t ListXattrs(int fd, char* names, std::size_t n) = 0;
  virtual ssize_t GetXattr(int fd, const char* name, void* value, std::size_t n) = 0;
  virtual int SetXattr(int fd, const char* name, const void* value, std::size_t n, int flags) = 0;
  virtual int RemoveXattr(int fd, const char* name) = 0;
  // Makes room for the first `length` bytes of the file without changing its
  // length (fallocate with FALLOC_FL_KEEP_SIZE), so that writing them cannot
  // run out of space on a file system that overwrites in place. Fails with
  // EOPNOTSUPP where the file system has no fallocate.
  virtual int Allocate(int fd, off_t length) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  // Moves the offset of `fd` (lseek): SEEK_SET for reading and writing at a
  // place, SEEK_DATA and SEEK_HOLE to find what a sparse file really holds.
  virtual off_t Lseek(int fd, off_t offset, int whence) = 0;
  virtual ssize_t Pread(int fd, void* buf, std::size_t n, off_t offset) = 0;
  virtual ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t offset) = 0;
  // statx of `path`, links followed, asking for `mask`; where the kernel has
  // no statx, stat's answer in its place (without a mount id in stx_mask).
  virtual int Statx(const char* path, unsigned int mask, struct statx* st) = 0;
  // Whether this user, by its effective ids, may `mode` `path`
  // (faccessat with AT_EACCESS).
  virtual int Access(const char* path, int mode) = 0;
  // An advisory lock on an open file or directory (flock): LOCK_SH, LOCK_EX
  // or LOCK_UN, with LOCK_NB where it must not wait.
  virtual int Flock(int fd, int operation) = 0;
  // The wait for that lock, in milliseconds: kSaveLockWaitSeconds, but a
  // test need not wait as long.
  virtual int LockWaitMilliseconds() { return kSaveLockWaitSeconds * 1000; }
};

// The real thing: a thin layer over POSIX.
FileOps& PosixFileOps();

}  // namespace folioset
