// A file a companion writes for the user (a page, a CSV, a workbook): to
// standard output, or as the data file is saved, never over the data file.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "storage/file_ops.h"

namespace folioset {

// Whether `a` and `b` name one file that exists.
bool SameFile(const char* a, const char* b);

// Writes `bytes` to `output` through the safe replacement (whole or not at
// all where a rename can replace it), or to standard output where `output`
// is null. `what` names the content in the lines that say how it went ("the
// page"). False after saying why.
bool WriteOutputFile(const CommandLine& tool, FileOps& files, const std::string& bytes,
                     const char* output, const char* what);

}  // namespace folioset
