// The folioset-csv command: `export` writes the books of a data file as CSV
// or as a workbook; `import` checks a CSV file or a workbook whole and then
// adds its books to the data file, or changes nothing.
#pragma once

#include "storage/file_ops.h"

namespace folioset {

// Runs the command named by argv[1] with its options, every file reached
// through `files`, and returns the exit status: kExitOk done, kExitFailure
// input refused or a data-file error (nothing changed unless it said so),
// kExitUsage a usage error.
int RunCsvTool(int argc, char** argv, FileOps& files = PosixFileOps());

}  // namespace folioset
