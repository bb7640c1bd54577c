// What users are told when a step of a save or a load fails inside the
// program: each step of the storage's fault tables made to fail in turn
// under SaveOrExit and LoadOrExit, as the menu runs them: the status line on
// standard output, the step and the system's reason on standard error, and
// status 1, with the file left as the storage tests promise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/process_edge.h"
#include "dialogue.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "save_steps.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::FaultyFiles;
using testing::kUserAttribute;
using testing::Left;
using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::SaveFault;
using testing::Step;
using testing::TempDir;
using testing::WriteFile;

// What the program says on standard output when a save fails, as users see it.
std::string Said(FileStatus status) {
  switch (status) {
    case FileStatus::kCannotOpen:
      return testing::kCannotOpen;
    case FileStatus::kWriteCountError:
      return testing::kWriteCount;
    case FileStatus::kWriteDataError:
    case FileStatus::kNotDurable:
      return testing::kWriteData;
    default:
      return "(no failure)";
  }
}

// The file at `path` as a load of it would have recorded it.
FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? FileIdentity::Of(st) : FileIdentity{};
}

class EachSaveStepFails : public ::testing::TestWithParam<SaveFault> {
 protected:
  std::string path() const { return dir_.File(kDataFileName); }

  // Runs SaveOrExit in a child process, as the program would, and returns
  // what it wrote; the child must end with status 1, with `said` (a regular
  // expression) on standard error.
  std::string SaveOrExitOutput(FaultyFiles& ops, const std::string& said) {
    const std::string out_path = out_dir_.File("out");
    ::unlink(out_path.c_str());
    const std::string data = path();
    auto save = [&] {
      Output out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      Input in(std::string_view{});
      Session s{*table_, in, out, ops, data.c_str()};
      s.identity = IdentityOf(data);
      SaveOrExit(s);
    };
    EXPECT_EXIT(save(), ::testing::ExitedWithCode(1), said);
    return ReadFile(out_path);
  }

  TempDir dir_;
  TempDir out_dir_;  // apart, so the data directory holds nothing else
  std::unique_ptr<BookTable> table_ = NewTable();
};

TEST_P(EachSaveStepFails, SaysWhichStepFailedAndEndsWithStatusOne) {
  const SaveFault& f = GetParam();
  testing::AddNumbered(*table_, f.books);

  // What a clean save of this table writes, and the file it must replace.
  ASSERT_EQ(SaveBooks(*table_, PosixFileOps(), path().c_str()), FileStatus::kSaved);
  const std::string fresh = ReadFile(path());
  auto old_table = NewTable();
  testing::AddNumbered(*old_table, 2);
  std::strcpy(old_table->At(2).title, "Kept from before");
  ASSERT_EQ(SaveBooks(*old_table, PosixFileOps(), path().c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path());
  if (f.attributes) {
    const std::string acl = testing::AclBytes({{testing::kUserObj, 7},
                                               {testing::kUser, 6, 65534},
                                               {testing::kGroupObj, 5},
                                               {testing::kMask, 7},
                                               {testing::kOther, 5}});
    if (!testing::SetXattr(dir_.path(), testing::kDefaultAcl, acl) ||
        !testing::SetXattr(path(), kUserAttribute, "kept")) {
      GTEST_SKIP() << "no ACLs or user attributes under /tmp: " << std::strerror(errno);
    }
  }

  const std::vector<Step> steps = testing::SaveSteps(f);
  auto check_left = [&](Left left) {
    if (left == Left::kOld) {
      EXPECT_SAME_BYTES(ReadFile(path()), old);
    } else if (left == Left::kNew) {
      EXPECT_SAME_BYTES(ReadFile(path()), fresh);
    } else if (left == Left::kRefused) {
      EXPECT_SAME_BYTES(ReadFile(path()), testing::Le32(0xFFFFFFFFu) + fresh.substr(4));
    } else {
      EXPECT_EQ(ReadFile(path()).substr(0, 4), testing::Le32(0xFFFFFFFFu));
    }
  };
  const std::vector<std::string> only_the_file = {kDataFileName};
  for (std::size_t n = 1; n <= steps.size(); ++n) {
    const Step& step = steps[n - 1];
    if (step.status == FileStatus::kSaved) continue;
    SCOPED_TRACE("operation " + std::to_string(n) + " (" + step.op + ") fails with " +
                 std::strerror(f.error));
    // The step, what the system said and, once a save in place has begun to
    // change the file, that it may be torn; the status line on standard
    // output.
    const std::string said =
        step.said + std::string(": ") + std::strerror(f.error) +
        (step.torn ? "; it was being written in place and may now be torn" : "");
    WriteFile(path(), old);
    FaultyFiles ops(static_cast<int>(n), f.error, f.dir);
    // Last, where the books of the run are kept; that no place took them
    // only where no file can be made at all.
    const std::string kept_line =
        f.dir.create_error == 0
            ? "folioset: this run's books are kept as [^\n]*FOLIOSET\\.dat\\.mine-[0-9a-f]{16}, "
              "and 'folioset-csv export -f [^\n]* \\| folioset-csv import --only-new -f [^\n]*' "
              "adds them back once a save can be made\n"
            : "folioset: this run's books could not be kept anywhere \\([^\n]*\\)\n";
    EXPECT_EQ(SaveOrExitOutput(ops, "^folioset: .*: " + said + "\n" + kept_line + "$"),
              Said(step.status));
    check_left(step.left);
    // Kept whole, beside the file or in the user's state directory; nowhere
    // only where no file can be made at all.
    const std::vector<std::string> kept = testing::TakeKeptBooks(dir_.path());
    if (f.dir.create_error == 0) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_SAME_BYTES(kept[0], fresh);
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_EQ(ListDir(dir_.path()), only_the_file);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EachSaveStepFails, ::testing::ValuesIn(testing::kSaveFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Inside the program, a load's failure is told by its reason alone: a file
// that cannot be read is no case for folioset-check, which could not read it
// either.
TEST(EachLoadStepFails, SaysWhichStepFailedAndEndsWithStatusOne) {
  const std::vector<testing::LoadStep> steps = testing::LoadSteps();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 3);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  for (const int error : {EIO, EACCES}) {
    for (std::size_t n = 1; n <= steps.size(); ++n) {
      const testing::LoadStep& step = steps[n - 1];
      if (step.status == FileStatus::kLoaded) continue;
      SCOPED_TRACE("operation " + std::to_string(n) + " fails with " + std::strerror(error));
      FaultyFiles again(static_cast<int>(n), error);
      auto t = NewTable();
      auto load = [&] {
        Output out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        Input in(std::string_view{});
        Session s{*t, in, out, again, path.c_str()};
        LoadOrExit(s);
      };
      EXPECT_EXIT(
          load(), ::testing::ExitedWithCode(1),
          std::string("^folioset: [^\n]*: ") + step.said + ": " + std::strerror(error) + "\n$");
    }
  }
}

}  // namespace
}  // namespace folioset
