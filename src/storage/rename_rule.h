// The one rule for whether a save replaces a file by renaming a new file
// over it or must write it in place, as far as it can be known before
// anything is written. The replacement follows it; a repair asks it first,
// to keep the damaged file by a link only where the save will rename (a
// link to a file written in place would change with it).
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

struct RenameRule {
  // False where the directory could not be looked at: the save then tries
  // the rename and finds out.
  bool known = true;
  // kNone: a rename can replace the file. Else one of the causes known
  // beforehand, with `refusal` for kDirectoryNotWritable.
  InPlaceCause in_place = InPlaceCause::kNone;
  StepFailure refusal;
};

// The rule cannot foresee everything: where the directory then refuses the
// new file, or the rename is refused, the save goes in place all the same
// (InPlaceCause::kNewFileRefused, kRenameRefused). A link made beside the
// file on the rule's word would then change with it; the replacement removes
// the one it made itself (another program's version, kept again by a copy).
//
// Judges `target` (links already followed), which `old` describes. No rename
// can replace a file mounted apart from its directory (a bind-mounted file;
// without mount ids, one from another file system), another user's file in
// a sticky directory unless this user owns the directory or is root, or a
// file in a directory this user may not write.
RenameRule JudgeRename(FileOps& files, const std::string& target, const struct stat& old);

// Whether a save of `path` (links followed) will replace it by a rename, by
// JudgeRename; `file` describes the file as the caller read it, and a file
// that is no longer that one gives false. False where in doubt.
bool SaveRenames(FileOps& files, const char* path, const struct stat& file);

// Errors that say the directory takes no new file from this user, as opposed
// to a failing file system: a file that may be written is then written in
// place.
bool DirectoryRefuses(int error);

}  // namespace folioset
