// The data file as every companion meets it: loaded and saved as folioset
// would, its outcomes in folioset's own words (words/file_outcomes.h).
#pragma once

#include <string>

#include "books/book_table.h"
#include "cli/command_line.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {

// Loads `file` into the empty `table` as folioset would at its start, saying
// anything the load noticed. False, after saying why, for a file folioset
// would refuse. `missing` tells whether there was no file at all;
// `identity`, where given, is set to the version read, for a later save.
bool LoadAsFolioset(const CommandLine& tool, FileOps& files, BookTable& table, const char* file,
                    bool& missing, FileIdentity* identity = nullptr);

// Saves `table` as `file` as folioset would, checked against `identity` (as
// the load set it), saying what the save noticed: another program's version
// found there, kept as the save made `during` something ("while importing")
// tells; a save that went in place, and why; the step that failed. Returns
// the save's status, whose own line the caller says, knowing what a failure
// leaves of its work.
FileStatus SaveAsFolioset(const CommandLine& tool, FileOps& files, const BookTable& table,
                          const char* file, FileIdentity& identity, const char* during);

}  // namespace folioset
