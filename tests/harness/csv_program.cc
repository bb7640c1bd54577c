/*
 * Runs the CSV binary through the shared RunProgram, adding only the choice of a file for standard
 * output.
 */
#include "csv_program.h"

#include <fcntl.h>
#include <unistd.h>

#include "program.h"

namespace folioset::testing {

const char* CsvProgramPath() { return FOLIOSET_CSV_BINARY; }

RunResult RunCsv(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input, const std::string& stdout_path) {
  RunOptions options;
  if (!stdout_path.empty()) {
    // Runs in the child after the pipes are in place, so this dup2 replaces the output pipe; chdir
    // comes later, so relative paths use the test's directory.
    options.before_exec = [&stdout_path] {
      const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(125);
      ::dup2(fd, 1);
    };
  }
  return RunProgram(CsvProgramPath(), args, dir, input, options);
}

}  // namespace folioset::testing
