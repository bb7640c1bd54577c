// The file operations that loading and saving go through. Each returns what
// its POSIX namesake returns (-1 with errno set on failure), so a test can
// make any single step fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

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
  // Makes a rename inside `dir` durable.
  virtual int SyncDir(const char* dir) = 0;
};

// The real thing: a thin layer over POSIX.
FileOps& PosixFileOps();

}  // namespace folioset
