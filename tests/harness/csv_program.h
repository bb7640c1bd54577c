// Runs the real folioset-csv binary as a shell would: arguments, standard
// input from a pipe, standard output and standard error collected apart.
#pragma once

#include <string>
#include <vector>

#include "program.h"

namespace folioset::testing {

// Starts folioset-csv with `args` in `dir` as RunProgram does, and feeds it
// `input`. With `stdout_path` set, standard output goes to that file instead
// of being collected.
RunResult RunCsv(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& stdout_path = "");

// The path of the binary under test.
const char* CsvProgramPath();

}  // namespace folioset::testing
