// The directory a file is in: named, and synced so that the names made and
// renamed in it survive a crash.
#pragma once

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// The directory of `path`, for syncing it: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// Makes new names and renames in directory `dir` durable. Two refusals are no
// failure: a directory that may be written but not read cannot be opened to
// sync, and some file systems cannot sync a directory at all (EINVAL); a name
// is then as durable as they make it. False, with errno set, otherwise.
bool SyncDirectory(FileOps& files, const std::string& dir);

}  // namespace folioset
