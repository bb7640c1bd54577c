// The file a plain open of a path reaches, found without opening it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// Follows symbolic links from `path` to the file a plain open would reach,
// the one a save replaces. `exists` tells whether something is there, and
// `st` then describes it. Gives up after as many hops as the kernel allows.
// Returns false, with errno and `step` set, if a link cannot be read.
bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step);

}  // namespace folioset
