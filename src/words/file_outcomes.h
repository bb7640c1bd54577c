// What happened to the data file, or to any file a save replaced, in the
// words the menu and the companions share: one place says each thing that
// both say. Storage gives the facts; the faces choose where the words go
// (standard output or a diagnostic line) and the exit status.
#pragma once

#include <string>

#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {

// The one table of status lines: the menu's line for a load or save status,
// without its line breaks ("Error writing count."). The companions call a
// failure by the same name.
const char* StatusWords(FileStatus status);

// Why a file is written in place, in a few words.
std::string InPlaceWhy(const ReplaceOutcome& done);

// What a replacement has to tell, without the program's name: for a
// failure, the step that failed ("FILE: STEP: what the system says"), and,
// where a save in place has changed the file, that it may be torn; for a
// save that went in place, a note saying so and why, for the user to hear
// once; otherwise "".
std::string SaveReason(const ReplaceOutcome& done);

// The line that tells of another program's version of `file` found by a
// save made `during` something ("while importing"): where it is kept, and
// how its books come back.
std::string ConflictLine(const std::string& file, const Conflict& conflict, const char* during);

}  // namespace folioset
