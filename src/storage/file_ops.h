// The file-system calls that loading and saving make, and nothing else goes
// around them. Each returns what its POSIX namesake returns (-1 with errno set
// on failure), so a test can make any single step fail.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace folioset {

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
};

// One version of a file as a run last saw it, from fstat of the file open:
// another program that replaces or rewrites the file changes one of these
// (a rewrite of the same length within the clock's grain still changes the
// change time, which only the kernel sets).
struct FileIdentity {
  bool exists = false;  // false: the run found no file there
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};

  static FileIdentity Of(const struct stat& st);
  // Whether `st` describes this very version.
  bool Is(const struct stat& st) const;
};

// The real thing: a thin layer over POSIX.
FileOps& PosixFileOps();

// Writes all `n` bytes to `fd` through `files`, going on after interrupted
// and short writes. False, with errno set, on a failure or on a write that
// makes no progress (EIO), which would otherwise loop for ever.
bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n);

// Writes all `n` bytes to `fd` at `offset` through `files`, as WriteFull.
bool WriteFullAt(FileOps& files, int fd, const void* buf, std::size_t n, off_t offset);

// Reads from `fd` through `files` until `n` bytes arrived or the file ended,
// going on after interrupted and short reads. Returns the bytes read, or -1
// with errno set on an error.
ssize_t ReadFull(FileOps& files, int fd, void* buf, std::size_t n);

// Opens `path` with `flags` (O_NONBLOCK, O_NOCTTY and O_CLOEXEC added) only
// if it is a regular file once links are followed, without blocking on a
// FIFO in its place; `st` then describes it. -1 otherwise, with `step` set
// to the step that refused it ("open", "fstat", or "not a regular file",
// which leaves errno 0) and errno to the system's reason.
int OpenRegular(FileOps& files, const char* path, int flags, struct stat& st, const char*& step);

// Makes new names and renames in directory `dir` durable. Two refusals are no
// failure: a directory that may be written but not read cannot be opened to
// sync, and some file systems cannot sync a directory at all (EINVAL); a name
// is then as durable as they make it. False, with errno set, otherwise.
bool SyncDirectory(FileOps& files, const std::string& dir);

// The directory of `path`, for syncing it: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// The name of a file beside `path`: `path` followed by `suffix`, with the
// file's own name cut to at most `room` bytes, and further where the whole
// would not fit in a directory entry (NAME_MAX).
std::string NameBeside(const std::string& path, const std::string& suffix, std::size_t room);

// Tries `attempt(name)` on the names beside `path` with `suffix(0)`,
// `suffix(1)`, ... in turn, at most `tries` of them, until one is not taken
// (EEXIST). Where a directory refuses a name as too long although it fits
// NAME_MAX (a file system with shorter entries), the file's own name is cut
// further and the same number tried again. `attempt` returns what its system
// call returns (-1 with errno set on failure). Returns true with `name` set
// to the name that took; false with errno set, and `name` the last tried.
template <typename Suffix, typename Attempt>
bool FirstFreeName(const std::string& path, Suffix suffix, int tries, Attempt attempt,
                   std::string& name);

// Sets `reason`, if asked for, to "FILE: STEP: what the system says of
// `error`", the one line a failure is told in; "FILE: STEP" for an error of
// 0, a step refused for no reason of the system's.
void Explain(std::string* reason, const std::string& file, const std::string& step, int error);
// Sets `reason`, if asked for, to "FILE: what is wrong".
void Explain(std::string* reason, const std::string& file, const std::string& what);

template <typename Suffix, typename Attempt>
bool FirstFreeName(const std::string& path, Suffix suffix, int tries, Attempt attempt,
                   std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  std::size_t room = base;
  for (int n = 0; n < tries; ++n) {
    name = NameBeside(path, suffix(n), room);
    if (attempt(name) >= 0) return true;
    if (errno == ENAMETOOLONG && room > 0) {
      room /= 2;
      --n;
      continue;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace folioset
