// Another program's version of a file, found by a save where the run had
// last read or written other bytes (or none), and kept beside it before the
// save replaces it. Used by storage alone.
#pragma once

#include <string>

#include "storage/file_identity.h"
#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

// Checks the file at `target` against the version the run last read or
// wrote (`old_fd`, where not -1, is the file the save opened): the bytes
// decide where their digest is known, else any change fstat sees. Another
// version found there is kept beside it, as `target`.conflict where that is
// free, else as `target`.conflict-XXXXXXXXXXXXXXXX (hex digits nobody can
// foresee): by a hard link where `link` (the save renames, so the link keeps
// that version as it is), else by a copy (the save writes it in place,
// which would change a link with it).
//
// Then, right before the replacement, the file is checked again, for a
// program that takes no lock: a version saved in the meantime is kept too,
// a few times over. True where the save may replace the file; false where a
// version could not be kept (`conflict.left`, with `not_kept`), and the file
// must be left as it is.
bool KeepOtherVersions(FileOps& files, const std::string& target, int old_fd,
                       const FileIdentity& identity, bool link, Conflict& conflict);

}  // namespace folioset
