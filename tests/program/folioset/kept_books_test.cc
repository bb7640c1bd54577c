// A save that fails loses no book typed: the run's books are kept in a file
// of their own, and the line that says where is a command that brings them
// back. Run as people meet it, at a terminal and from a pipe, on a full file
// system and in a directory the user may not write, and the books then
// brought back with that command.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "dialogue.h"
#include "mount.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

enum class Trouble { kFullDisk, kNotWritable };

struct KeptCase {
  const char* name;
  Trouble trouble;
  bool at_terminal;  // else a pipe
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

const std::vector<B> kOld = {{1, "Old one", "A", "P", "G", 1, 1, 1},
                             {2, "Old two", "A", "P", "G", 2, 2, 2}};
const std::vector<B> kTyped = {{3, "Dune", "Frank Herbert", "Chilton", "Novel", 1965, 1, 412},
                               {4, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 1, 474}};

std::string Lines(const B& b, const char* end) {
  return b.title + end + b.author + end + b.publisher + end + b.genre + end +
         std::to_string(b.copyright) + end + std::to_string(b.edition) + end +
         std::to_string(b.pages) + end;
}

// The file named in the line that says where the books are kept, or "".
std::string KeptName(const std::string& said) {
  const std::string before = "this run's books are kept as ";
  const std::size_t at = said.find(before);
  if (at == std::string::npos) return "";
  const std::size_t from = at + before.size();
  const std::size_t end = said.find(", and 'folioset-csv export -f ", from);
  return end == std::string::npos ? "" : said.substr(from, end - from);
}

class FailedSave : public ::testing::TestWithParam<KeptCase> {};

TEST_P(FailedSave, KeepsTheBooksAndTheCommandGivenBringsThemBack) {
  const KeptCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  TempDir dir;
  std::unique_ptr<Mount> fs;
  if (c.trouble == Trouble::kFullDisk) {
    if (!root) GTEST_SKIP() << "needs root to mount a small file system";
    fs = std::make_unique<Mount>("folioset-test", dir.path(), "tmpfs", MS_NOSUID | MS_NODEV,
                                 "size=64k,mode=0755");
    if (!fs->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs->error();
  }
  const std::string data = dir.File("FOLIOSET.dat");
  WriteFile(data, File(kOld));
  std::function<void()> before_exec;
  if (c.trouble == Trouble::kFullDisk) {
    // Full up: not a page left beside the old file.
    const int fd = ::open(dir.File("filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
  } else {
    // Neither the file nor its directory may be written: as another user
    // where the test is root (who may write anything), else by their modes.
    ASSERT_EQ(::chmod(data.c_str(), 0444), 0);
    if (root) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      before_exec = [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
          _exit(100);
        }
      };
    } else {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
  }
  const char* program = root ? CopyForAnyone() : ProgramPath();

  std::string said;  // standard error
  if (c.at_terminal) {
    PtyProgram p(dir.path(), before_exec, program);
    ASSERT_TRUE(p.WaitFor(kChoose)) << p.screen();
    p.Type("1\r");
    for (const B& b : kTyped) {
      ASSERT_TRUE(p.WaitFor(kTitlePrompt)) << p.screen();
      p.Type(Lines(b, "\r"));
      ASSERT_TRUE(p.WaitFor("Enter number of pages: ")) << p.screen();
    }
    ASSERT_TRUE(p.WaitFor(kTitlePrompt)) << p.screen();
    p.Type("\r");
    ASSERT_TRUE(p.WaitExit()) << p.screen();
    ASSERT_TRUE(p.exited()) << "signal " << p.signal();
    EXPECT_EQ(p.exit_status(), 1);
    said = p.screen();
  } else {
    RunOptions options;
    options.before_exec = before_exec;
    const RunResult r =
        RunProgram(program, {}, dir.path(),
                   "1\n" + Lines(kTyped[0], "\n") + Lines(kTyped[1], "\n") + "\n", options);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_status, 1);
    // The dialogue is as it was: the save's failure is its last word.
    EXPECT_TRUE(EndsWith(r.output, c.trouble == Trouble::kFullDisk ? kWriteCount : kCannotOpen))
        << r.output;
    Kept kept;
    ApartFromKept(r.errors, &kept);
    EXPECT_EQ(kept, Kept::kKept) << r.errors;
    said = r.errors;
  }
  EXPECT_SAME_BYTES(ReadFile(data), File(kOld));
  const std::string kept = KeptName(said);
  ASSERT_FALSE(kept.empty()) << said;
  // In the user's own places, readable by nobody else.
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0) << kept;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_SAME_BYTES(ReadFile(kept), File({kOld[0], kOld[1], kTyped[0], kTyped[1]}));

  // Once the trouble is gone, the command said brings the books back, and
  // only those the file lacks.
  if (fs != nullptr) {
    ASSERT_EQ(::unlink(dir.File("filler").c_str()), 0);
  }
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(data.c_str(), 0644);
  const RunResult exported = RunCsv(dir.path(), {"export", "-f", kept});
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  const RunResult imported =
      RunCsv(dir.path(), {"import", "--only-new", "-f", "FOLIOSET.dat"}, exported.output);
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_SAME_BYTES(ReadFile(data), File({kOld[0], kOld[1], kTyped[0], kTyped[1]}));
  ::unlink(kept.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSave,
    ::testing::Values(KeptCase{"FullDiskAtATerminal", Trouble::kFullDisk, true},
                      KeptCase{"FullDiskFromAPipe", Trouble::kFullDisk, false},
                      KeptCase{"NotWritableAtATerminal", Trouble::kNotWritable, true},
                      KeptCase{"NotWritableFromAPipe", Trouble::kNotWritable, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset::testing
