// The folioset-csv command: `export` writes the books of a data file to
// standard output as CSV; `import` checks a CSV file whole and then adds its
// books to the data file, or changes nothing.
#pragma once

namespace folioset {

// Runs the command named by argv[1] with its options, and returns the exit
// status: 0 done, 1 input refused or a data-file error (nothing changed),
// 2 a usage error.
int RunCsvTool(int argc, char** argv);

}  // namespace folioset
