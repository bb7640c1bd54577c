// The data file as every companion meets it: loaded as folioset would load
// it at its start, and its failures called by folioset's own names.
#pragma once

#include <string>

#include "books/book_table.h"
#include "cli/command_line.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {

// What a failed load or save is called, in folioset's own words without its
// line breaks, so that users meet one name for one failure; "" for a status
// that is no failure.
std::string StatusText(FileStatus status);

// Loads `file` into the empty `table` as folioset would at its start, saying
// anything the load noticed. False, after saying why, for a file folioset
// would refuse. `missing` tells whether there was no file at all;
// `identity`, where given, is set to the version read, for a later save.
bool LoadAsFolioset(const CommandLine& tool, FileOps& files, BookTable& table, const char* file,
                    bool& missing, FileIdentity* identity = nullptr);

// The line that tells of another program's version of `file` found by a save
// made `during` something ("while importing"): where it is kept, and how its
// books come back.
std::string ConflictLine(const std::string& file, const Conflict& conflict, const char* during);

}  // namespace folioset
