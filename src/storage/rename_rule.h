// Whether a save replaces a file by a rename or must write it in place.
// Used by storage alone.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// Whether it is known before anything is written that no rename can replace
// `target` (which `old` describes); `why` then says what stands in the way.
bool NoRenameCanReplace(FileOps& files, const std::string& target, const struct stat& old,
                        std::string& why);

// Errors that say the directory takes no new file from this user, as opposed
// to a failing file system: a file that may be written is then written in
// place.
bool DirectoryRefuses(int error);

}  // namespace folioset
