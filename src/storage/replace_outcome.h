// What a replacement of a file's content did, as facts for the faces to put
// into words: how it ended, whether it went in place and why, what failed,
// and what was kept of another program's version.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "storage/explain.h"

namespace folioset {

enum class Replaced {
  kDone,
  // The file may not be changed (not a regular file, not writable), or no
  // file for the new content could be made: nothing changed.
  kRefused,
  // A step failed before the new content was in place. Where the file is
  // replaced by a rename, the old content is left whole; in place, see torn.
  kFailed,
  // The new content is in place, but closing it or syncing its directory
  // failed, so the system has not confirmed that it would survive a crash.
  kNotDurable,
};

// Why a save wrote the file in place instead of renaming a new one over it.
enum class InPlaceCause {
  kNone,  // it did not: a rename replaced the file
  // Known before anything was written (see rename_rule.h):
  kMountedApart,          // mounted apart from its directory, as a bind-mounted file is
  kStickyNotOwner,        // another user's file in a sticky directory
  kDirectoryNotWritable,  // the directory may not be written by this user (`refusal`)
  // Found out by trying, where the rule could not foresee it:
  kNewFileRefused,  // the directory refused the new file (`refusal`)
  kRenameRefused,   // the rename over the file was refused (`refusal`)
};

// Another program's version of the file, found by a save where the run had
// last read or written other bytes (or none). Such a version is never
// replaced unless it is kept: where it cannot be, the file is left as it is
// and the save's own content is kept beside it instead, and the save fails.
struct Conflict {
  bool found = false;
  bool appeared = false;  // the run had found no file there
  std::string kept;       // the name that version is kept under; empty if it could not be
  StepFailure not_kept;   // for an empty `kept`: the step that failed
  // Versions saved by yet another program while the first was being kept,
  // found right before the replacement, and kept under these names.
  std::vector<std::string> later;
  // A version that could not be kept (`not_kept` says why) and was left in
  // place: the file was not replaced, and the save's own content is kept as
  // `own`, or, where empty, could not be kept either (`own_not_kept`).
  bool left = false;
  std::string own;
  StepFailure own_not_kept;
};

struct ReplaceOutcome {
  Replaced result = Replaced::kDone;
  // For kFailed: 0 where the header (or room for the content) failed, 1
  // where the records or a later step did.
  std::size_t failed_piece = 0;
  // The file replaced, symbolic links followed; empty where they could not be.
  std::string target;
  // Whether, and why, the file was written in place; for the last three
  // causes, `refusal` is what refused.
  InPlaceCause in_place = InPlaceCause::kNone;
  StepFailure refusal;
  // In place, a failure came after the old content had begun to change and
  // could not be put back: the file may be torn.
  bool torn = false;
  // For any result but kDone: the step that failed.
  StepFailure failure;
  Conflict conflict;
  // The lock that makes the check and the replacement one step among the
  // project's programs (save_lock.h) was held by another process for the
  // whole wait, and the save went on without it.
  bool lock_waited_out = false;
};

}  // namespace folioset
