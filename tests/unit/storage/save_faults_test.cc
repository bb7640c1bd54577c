// The save and the load under faults of the real file system: every step
// made to fail in turn, refusals the save must take in its stride, short and
// interrupted transfers. The old file must survive each failure whole, with
// no temporary file left, and the outcome must say what happened. (A save in
// place under faults: in_place_faults_test.cc; what users then read is
// tested with the menu, in console.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dialogue.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "save_steps.h"
#include "storage/check_file.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "words/step_words.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using testing::FaultyFiles;
using testing::FileSystem;
using testing::kUserAttribute;
using testing::Left;
using testing::SaveFault;
using testing::SaveSteps;
using testing::Step;

// Saves as SaveBooks does, and returns what the save did.
ReplaceOutcome SaveFacts(const BookTable& table, FileOps& files, const std::string& path,
                         FileStatus& status, FileIdentity* identity = nullptr) {
  ReplaceOutcome done;
  status = SaveBooks(table, files, path.c_str(), &done, identity);
  return done;
}

// The file at `path` as a load of it would have recorded it.
FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? FileIdentity::Of(st) : FileIdentity{};
}

class EachSaveStepFails : public ::testing::TestWithParam<SaveFault> {
 protected:
  std::string path() const { return dir_.File(kDataFileName); }

  TempDir dir_;
  std::unique_ptr<BookTable> table_ = NewTable();
};

TEST_P(EachSaveStepFails, KeepsTheOldFileWholeAndSaysWhichStepFailed) {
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
  ASSERT_NE(old, fresh);
  if (f.attributes) {
    // A user may read and write the new file, but not the old one: the new
    // file must lose what the directory gives it.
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

  const std::vector<Step> steps = SaveSteps(f);
  // What the file holds after a step failed.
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
    if (f.attributes && left != Left::kTorn) {
      const auto attributes = testing::Xattrs(path());
      EXPECT_EQ(attributes.count(kUserAttribute), 1u);
      EXPECT_EQ(attributes.count(testing::kAccessAcl), 0u);
    }
  };
  const std::vector<std::string> only_the_file = {kDataFileName};
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails with " + std::strerror(f.error));
    WriteFile(path(), old);
    FaultyFiles ops(n, f.error, f.dir);
    FileIdentity identity = IdentityOf(path());
    FileStatus status;
    const ReplaceOutcome done = SaveFacts(*table_, ops, path(), status, &identity);
    if (!ops.failed()) {
      // Past the last step: nothing failed, and the save is whole; it went
      // in place where the directory takes no new file.
      EXPECT_EQ(status, FileStatus::kSaved);
      check_left(Left::kNew);
      EXPECT_EQ(done.in_place == InPlaceCause::kNone, f.dir.create_error == 0);
      break;
    }
    ASSERT_LE(static_cast<std::size_t>(n), steps.size()) << "an unexpected extra step";
    const Step& step = steps[static_cast<std::size_t>(n - 1)];
    EXPECT_STREQ(ops.failed_op(), step.op);
    EXPECT_EQ(status, step.status);
    check_left(step.left);
    EXPECT_EQ(ListDir(dir_.path()), only_the_file);
    if (status == FileStatus::kSaved) continue;
    // The failure names the file (the data file, its directory or the new
    // file beside it), the step and what the system said; and, once a save
    // in place has begun to change the file, that it may be torn.
    EXPECT_EQ(done.failure.file.rfind(dir_.path(), 0), 0u) << done.failure.file;
    EXPECT_EQ(std::string(StepWords(done.failure.step)) +
                  (done.failure.detail.empty() ? "" : " " + done.failure.detail),
              step.said);
    EXPECT_EQ(done.failure.error, f.error);
    EXPECT_EQ(done.torn, step.torn);
  }
  EXPECT_EQ(static_cast<std::size_t>(n - 1), steps.size()) << "steps that could fail";
}

INSTANTIATE_TEST_SUITE_P(Cases, EachSaveStepFails, ::testing::ValuesIn(testing::kSaveFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether all of `text` matches the extended regular expression `pattern`.
bool Matches(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (::regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matches = ::regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&re);
  return matches;
}

// Failures the save must take in its stride, or tell apart from one another:
// each switches one operation of the real file system, every time it runs.
struct Case {
  const char* name;
  std::function<void(FaultyFiles&)> change;
  FileStatus status;
  // A regular expression for what follows the data file's directory in the
  // failure's line, or in that of what refused a save that went in place;
  // empty for none.
  const char* told;
  Left left;
  // A stray file already has the first name the new file would take (left
  // by a crash of an earlier run with the same process id, or made by
  // anyone): the save passes it over and leaves it alone.
  bool stray_temporary = false;
  InPlaceCause in_place = InPlaceCause::kNone;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SaveMeets : public ::testing::TestWithParam<Case> {};

TEST_P(SaveMeets, TheRightOutcome) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  const std::string old = testing::Le32(0);
  auto table = NewTable();
  testing::AddNumbered(*table, 3);
  ASSERT_EQ(SaveBooks(*table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string fresh = ReadFile(path);
  const std::string stray = kDataFileName + std::string(".tmp") + std::to_string(::getpid()) + "-0";
  std::vector<std::string> left_beside = {kDataFileName};
  if (c.stray_temporary) left_beside.push_back(stray);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
    WriteFile(path, old);
    if (c.stray_temporary) WriteFile(dir.File(stray), "stray");
    FaultyFiles files;
    files.fs().unnamed_files = unnamed;
    c.change(files);
    FileStatus status;
    const ReplaceOutcome done = SaveFacts(*table, files, path, status);
    EXPECT_EQ(status, c.status);
    EXPECT_SAME_BYTES(ReadFile(path), c.left == Left::kNew ? fresh : old);
    const std::string told = status != FileStatus::kSaved           ? FailureLine(done.failure)
                             : done.in_place != InPlaceCause::kNone ? FailureLine(done.refusal)
                                                                    : "";
    EXPECT_EQ(done.in_place, c.in_place);
    if (*c.told == '\0') {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_TRUE(Matches(told, dir.path() + c.told)) << told;
    }
    // Nothing beside the data file but what was there, whichever way it went.
    EXPECT_EQ(ListDir(dir.path()), left_beside);
    if (c.stray_temporary) {
      EXPECT_EQ(ReadFile(dir.File(stray)), "stray");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveMeets,
    ::testing::Values(
        // Some file systems cannot sync a directory at all; a directory we may
        // write but not read cannot be opened to sync. The rename is then as
        // durable as the file system makes it.
        Case{"ADirectoryThatCannotBeSynced", [](FaultyFiles& f) { f.Fail("syncdir", EINVAL); },
             FileStatus::kSaved, "", Left::kNew},
        Case{"ADirectoryThatCannotBeOpened", [](FaultyFiles& f) { f.Fail("syncdir", EACCES); },
             FileStatus::kSaved, "", Left::kNew},
        // Two failures in one save, as on a full network file system: the
        // first is the one reported, and the new file never took the old
        // one's place.
        Case{"AWriteAndThenTheCloseFail",
             [](FaultyFiles& f) {
               f.Fail("write", ENOSPC, 2);
               f.Fail("close", EIO);
             },
             FileStatus::kWriteDataError,
             "/FOLIOSET\\.dat\\.tmp[0-9]+-0: write: No space left on device", Left::kOld},
        // A rename that cannot replace the file (a mount point, another
        // user's file in a sticky directory): the file is written in place,
        // and the outcome says so and why.
        Case{"ARenameOntoAMountPoint", [](FaultyFiles& f) { f.Fail("rename", EBUSY); },
             FileStatus::kSaved, "/FOLIOSET\\.dat: rename: Device or resource busy", Left::kNew,
             false, InPlaceCause::kRenameRefused},
        Case{"ARenameInAStickyDirectory", [](FaultyFiles& f) { f.Fail("rename", EPERM); },
             FileStatus::kSaved, "/FOLIOSET\\.dat: rename: Operation not permitted", Left::kNew,
             false, InPlaceCause::kRenameRefused},
        // Directory entries shorter than usual: the new file's name is cut
        // to fit.
        Case{"ADirectoryOfShortNames", [](FaultyFiles& f) { f.fs().name_max = 20; },
             FileStatus::kSaved, "", Left::kNew},
        Case{"ATemporaryNameAlreadyTaken", [](FaultyFiles&) {}, FileStatus::kSaved, "", Left::kNew,
             true},
        // A rename that fails for another reason is a failure.
        Case{"ARenameThatFails", [](FaultyFiles& f) { f.Fail("rename", EIO); },
             FileStatus::kWriteDataError,
             "/FOLIOSET\\.dat\\.tmp[0-9]+-0: rename: Input/output error", Left::kOld}),
    [](const auto& info) { return std::string(info.param.name); });

// Each step of a load made to fail in turn: every failure refuses the file
// whole and says why; none of them counts as a missing file, which would let
// the next save replace a file full of books with an empty table.
TEST(EachLoadStepFails, RefusesTheFileAndSaysWhy) {
  const std::vector<testing::LoadStep> steps = testing::LoadSteps();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 3);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);

  for (const int error : {EIO, EACCES}) {
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " fails with " + std::strerror(error));
      FaultyFiles ops(n, error);
      auto t = NewTable();
      StepFailure failure;
      const FileStatus status = LoadBooks(*t, ops, path.c_str(), &failure);
      if (!ops.failed()) {
        EXPECT_EQ(status, FileStatus::kLoaded);
        EXPECT_EQ(t->Count(), 3);
        break;
      }
      ASSERT_LE(static_cast<std::size_t>(n), steps.size()) << "an unexpected extra step";
      const testing::LoadStep& step = steps[static_cast<std::size_t>(n - 1)];
      EXPECT_STREQ(ops.failed_op(), step.op);
      EXPECT_EQ(status, step.status);
      if (status == FileStatus::kLoaded) continue;
      EXPECT_EQ(t->Count(), 0);
      EXPECT_EQ(FailureLineIfAny(failure), path + ": " + step.said + ": " + std::strerror(error));
    }
    EXPECT_EQ(static_cast<std::size_t>(n - 1), steps.size()) << "steps that could fail";
  }
}

// Reads and writes that are interrupted or do only part of the work, as
// signals and pipes and some file systems make them (FaultyFiles::Pieces).
FaultyFiles Fickle(const std::string& pattern) {
  FaultyFiles files;
  files.Pieces(pattern);
  return files;
}

TEST(InterruptedAndShortTransfers, AreRetriedAndTheSaveAndLoadSucceed) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto table = NewTable();
  testing::AddNumbered(*table, 40);
  std::strcpy(table->At(40).genre, "last");
  ASSERT_EQ(SaveBooks(*table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string expected = ReadFile(path);

  for (const char* pattern : {"i", "s", "isf", "iis", "sssf"}) {
    SCOPED_TRACE(pattern);
    WriteFile(path, "stale");
    // "i" alone would never make progress; one real call in a hundred does.
    FaultyFiles writes = Fickle(pattern == std::string("i") ? std::string(99, 'i') + "f" : pattern);
    ASSERT_EQ(SaveBooks(*table, writes, path.c_str()), FileStatus::kSaved);
    EXPECT_SAME_BYTES(ReadFile(path), expected);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});

    FaultyFiles reads = Fickle(pattern == std::string("i") ? std::string(99, 'i') + "f" : pattern);
    auto loaded = NewTable();
    ASSERT_EQ(LoadBooks(*loaded, reads, path.c_str()), FileStatus::kLoaded);
    ASSERT_EQ(loaded->Count(), 40);
    EXPECT_EQ(std::memcmp(loaded->Data(), table->Data(), 40 * sizeof(Book)), 0);
  }
}

TEST(InterruptedAndShortTransfers, AWriteThatMakesNoProgressFailsInsteadOfLooping) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  const std::string old = testing::Le32(0);
  WriteFile(path, old);
  auto table = NewTable();
  testing::AddNumbered(*table, 2);
  FaultyFiles stuck = Fickle("0");
  EXPECT_EQ(SaveBooks(*table, stuck, path.c_str()), FileStatus::kWriteCountError);
  FaultyFiles stuck_later = Fickle("f0");
  EXPECT_EQ(SaveBooks(*table, stuck_later, path.c_str()), FileStatus::kWriteDataError);
  EXPECT_SAME_BYTES(ReadFile(path), old);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
}

}  // namespace
}  // namespace folioset
