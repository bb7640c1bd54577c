// The one open of a file that must be a regular file: anything else in its
// place (a device, a FIFO, a directory) is refused without blocking on it.
#pragma once

#include <sys/stat.h>

#include "storage/file_ops.h"

namespace folioset {

// Opens `path` with `flags` (O_NONBLOCK, O_NOCTTY and O_CLOEXEC added) only
// if it is a regular file once links are followed, without blocking on a
// FIFO in its place; `st` then describes it. -1 otherwise, with `step` set
// to the step that refused it ("open", "fstat", or "not a regular file",
// which leaves errno 0) and errno to the system's reason.
int OpenRegular(FileOps& files, const char* path, int flags, struct stat& st, const char*& step);

}  // namespace folioset
