// Whole reads and writes through the FileOps seam, interrupted and short
// calls carried on until every byte has moved; and the one open of a file
// that must be a regular file. No other read or write loop is written in
// storage.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "storage/file_ops.h"
#include "storage/step.h"

namespace folioset {

// Writes all `n` bytes to `fd` (at `offset`, for WriteFullAt, which sets
// `written`, where given, to the bytes that landed, failed or not). False,
// with errno set, on a failure or on a write that makes no progress (EIO),
// which would otherwise loop for ever.
bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n);
bool WriteFullAt(FileOps& files, int fd, const void* buf, std::size_t n, off_t offset,
                 std::size_t* written = nullptr);

// Reads from `fd` (at `offset`, for ReadFullAt) until `n` bytes arrived or
// the file ended. Returns the bytes read, or -1 with errno set on an error.
ssize_t ReadFull(FileOps& files, int fd, void* buf, std::size_t n);
ssize_t ReadFullAt(FileOps& files, int fd, void* buf, std::size_t n, off_t offset);

// Opens `path` with `flags` (O_NONBLOCK, O_NOCTTY and O_CLOEXEC added) only
// if it is a regular file once links are followed, without blocking on a
// FIFO in its place; `st` then describes it. -1 otherwise, with `step` set
// to the step that refused it (open, fstat, or not a regular file, which
// leaves errno 0) and errno to the system's reason.
int OpenRegular(FileOps& files, const char* path, int flags, struct stat& st, Step& step);

}  // namespace folioset
