// Whole reads and writes through the FileOps seam: interrupted and short
// calls are carried on until every byte has moved.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "storage/file_ops.h"

namespace folioset {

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

}  // namespace folioset
