// Another program's version of a file, found by a save where the run had
// last read or written another one (or none), and kept beside it before the
// save replaces it. Used by storage alone.
#pragma once

#include <string>

#include "storage/file_identity.h"
#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

// Checks the file at `target` against the version the run last read or
// wrote (`old_fd`, where not -1, is the file the save opened). Another
// version found there is kept beside it, as `target`.conflict or the first
// free `target`.conflict.N: by a hard link where `link` (the save renames,
// so the link keeps that version as it is), else by a copy (the save writes
// it in place, which would change a link with it).
void KeepOtherVersion(FileOps& files, const std::string& target, int old_fd,
                      const FileIdentity& identity, bool link, Conflict& conflict);

}  // namespace folioset
