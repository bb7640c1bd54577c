// The edge of the process: where the data file's outcomes become the menu's
// lines (in the words it shares with the companions, words/file_outcomes.h)
// and where the program ends. Nothing below this chooses where a message
// goes or an exit status.
#pragma once

#include <string>
#include <string_view>

#include "console/session.h"
#include "storage/data_file.h"

namespace folioset {

// Flushes the output and ends the process with `status`; or, if reading
// standard input failed, says so on standard error and ends it with status 1.
// Where a hangup or SIGTERM ended the input, a status 0 becomes an end by
// that signal.
[[noreturn]] void Exit(Session& s, int status);

// Writes "folioset: ", `line` and a line break to standard error, in one
// write so that it cannot be torn apart by other writers.
void Diagnose(std::string_view line);

// The failure handler for standard output: says why on standard error and
// ends the process with status 1 at once, since the user can no longer see
// what the program asks. After a hangup or SIGTERM it returns instead, and
// the output is dropped: what was typed is still to be saved.
void StandardOutputFailed(int error);

// Loads the data file into the (empty) table and reports how it went; ends
// the process with status 1 if the file cannot be used. Why it failed, or
// anything it noticed, goes to standard error.
void LoadOrExit(Session& s);

// Saves the whole table and reports it; ends the process with status 1 if
// the save failed, leaving the file as the old table or the new one, whole,
// after saying why on standard error. SIGHUP and SIGTERM wait for the save.
void SaveOrExit(Session& s);

}  // namespace folioset
