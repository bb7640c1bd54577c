// What the three companions share of their command lines, run as users run
// them: a table over the programs, so that no companion is left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

struct Companion {
  const char* name;
  const char* path;
};

const Companion kCompanions[] = {{"folioset-csv", FOLIOSET_CSV_BINARY},
                                 {"folioset-check", FOLIOSET_CHECK_BINARY},
                                 {"folioset-html", FOLIOSET_HTML_BINARY}};

// Where standard output goes, and the reason a write there fails.
struct Sink {
  const char* name;
  bool closed;  // else /dev/full
  const char* reason;
};

const Sink kSinks[] = {{"full", false, "No space left on device"},
                       {"closed", true, "Bad file descriptor"}};

// --help and --version write only to standard output; where it cannot be
// written (a full disk, a closed descriptor), they fail as any output that
// cannot be written does: status 1 and the reason on standard error, not a
// status 0 with nothing shown.
TEST(CompanionOutput, HelpAndVersionFailWhereStandardOutputCannotBeWritten) {
  TempDir dir;
  for (const Companion& program : kCompanions) {
    for (const Sink& sink : kSinks) {
      for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(std::string(program.name) + " " + option + " to a " + sink.name + " output");
        RunOptions options;
        const bool closed = sink.closed;
        options.before_exec = [closed] {
          if (closed) {
            ::close(1);
          } else {
            ::dup2(::open("/dev/full", O_WRONLY), 1);
          }
        };
        const RunResult r = RunProgram(program.path, {option}, dir.path(), "", options);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.errors,
                  std::string(program.name) + ": standard output: write: " + sink.reason + "\n");
      }
    }
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
}  // namespace folioset::testing
