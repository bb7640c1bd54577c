// A file's extended attributes (ACL included) carried to the file that
// replaces it, and the permission bits a plain create would give a new file.
// Used by storage alone.
#pragma once

#include <sys/types.h>

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// Gives the file open as `new_fd` exactly the extended attributes (ACL
// included) of the one open as `old_fd`: the old one's copied over, and those
// the new one received from its directory (a default ACL) and the old one
// lacks removed. An attribute that only privilege may set is kept where
// allowed; losing an ACL or a user.* attribute fails. A file system without
// attributes has none to keep. Call it before setting the mode: with an ACL,
// the mode's group bits are its mask, and the old mode then matches it. Sets
// `file` (which of the two) and `step` on a failure, with errno.
bool CopyAttributes(FileOps& files, int old_fd, const std::string& old_name, int new_fd,
                    const std::string& new_name, std::string& file, std::string& step);

// The permission bits a plain create with mode 0666 would give a new file in
// `dir`: the umask's, or, where the directory has a default ACL, that ACL's
// owner, mask (or group) and other entries. A new file made 0600 there has
// received the rest of that ACL already; setting these bits then gives it
// what a plain create would have.
mode_t NewFileMode(FileOps& files, const std::string& dir);

}  // namespace folioset
