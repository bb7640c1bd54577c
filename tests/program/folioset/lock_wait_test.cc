// The real program against a lock on its directory that another process
// holds for good: the save waits the whole 5 seconds it waits for the lock
// (in-process tests wait a shorter while), then goes on without it and
// says so. Labelled slow for that wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "books_fixture.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

std::string Typed(const std::string& title) { return "1\n" + title + "\nA\nP\nG\n1\n2\n3\n\n"; }

// Another process (another user, in a shared directory) holds the lock the
// saves take on the directory and never lets go: the save waits a few
// seconds, then goes on without it and says so.
TEST(SaveLock, HeldByAnotherIsWaitedForOnlyAWhile) {
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunOptions options;
  options.timeout_seconds = 30;
  const RunResult r = RunScript(dir.path(), Typed("Mine"), options);
  ::close(held);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(r.output, kNoFile + Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" +
                                  kSaved + kEnd);
  EXPECT_EQ(r.errors,
            "folioset: FOLIOSET.dat: another process held the lock on its directory for 5 "
            "seconds, so this save went on without it\n");
  EXPECT_SAME_BYTES(ReadFile(data), File({{1, "Mine", "A", "P", "G", 1, 2, 3}}));
}

}  // namespace
}  // namespace folioset::testing
