// What a replacement of a file's content did, as facts for the faces to put
// into words.
#pragma once

#include <cstddef>
#include <string>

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

// Another program's version of the file, found by a save where the run had
// last read or written another one (or none).
struct Conflict {
  bool found = false;
  bool appeared = false;  // the run had found no file there
  std::string kept;       // the name that version is kept under; empty if it could not be
  std::string why;        // for an empty `kept`: "FILE: STEP: what the system says"
};

struct ReplaceOutcome {
  Replaced result = Replaced::kDone;
  // For kFailed: 0 where the header (or room for the content) failed, 1
  // where the records or a later step did.
  std::size_t failed_piece = 0;
  // The file was written in place, as no rename can replace it.
  bool in_place = false;
  // In place, a failure came after the old content had begun to change and
  // could not be put back: the file may be torn.
  bool torn = false;
  Conflict conflict;
};

}  // namespace folioset
