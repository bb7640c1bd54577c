// Keeping a file aside, whole, before it is replaced: a damaged file before
// its repair, another program's version before a save. Used by storage alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "storage/explain.h"
#include "storage/file_ops.h"

namespace folioset {

// Keeps the file open as `fd` (which `st` describes) beside `path` under the
// first free name of `path` followed by suffix(0), suffix(1), ..., never
// overwriting anything, whole and synced with its directory: by a second
// name for the same file (a hard link) where `link` allows it and the
// system does, else by a copy of its first `size` bytes, the holes of a
// sparse file left holes, made as a save makes its new file (0600 and
// unnamed until whole, then the file's attributes, owner where allowed and
// mode). A link is only right where the file will then be replaced by a
// rename; one written in place would change the link with it. True with
// `kept` set; false with `why` (the step that failed) set and nothing left
// behind.
bool KeepBeside(FileOps& files, int fd, const std::string& path, const struct stat& st,
                std::int64_t size, std::string (*suffix)(int), bool link, std::string& kept,
                StepFailure& why);

}  // namespace folioset
