// The shared words for what happened to a file, from the facts storage
// returns: the menu and the companions print these lines, so a cause worded
// as another, a torn file not said to be, or a note for a save that renamed
// would reach every program at once.
#include "words/file_outcomes.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace folioset {
namespace {

// Pins the exact text that SaveReason, ConflictLine and StatusWords return, by building outcome
// values by hand and comparing whole strings, so no file is touched and no disk error has to be
// provoked. The SaveReason cases are a table: each row pairs an outcome, made by Failed or
// InPlace, with its expected line, and one parameterized test runs them all. The conflict and
// status tests call their functions directly. Any change of wording, even punctuation, has to be
// made here too.
struct Told {
  const char* name;
  ReplaceOutcome done;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Told; a
// failing case is then shown by name rather than as a dump of bytes.
void PrintTo(const Told& t, std::ostream* os) { *os << t.name; }

ReplaceOutcome Failed(StepFailure failure, bool torn = false) {
  ReplaceOutcome done;
  done.result = Replaced::kFailed;
  done.failure = failure;
  done.torn = torn;
  // A torn outcome also carries an in-place cause, so ATornFile checks that the failure is told
  // and the "cannot be replaced" note is not.
  done.in_place = torn ? InPlaceCause::kMountedApart : InPlaceCause::kNone;
  return done;
}

// The mounted and sticky causes have fixed words and leave refusal empty; the other two take the
// bracketed text from refusal, as {"d", "not writable", EACCES} gives "d: not writable: Permission
// denied".
ReplaceOutcome InPlace(InPlaceCause cause, StepFailure refusal = {}) {
  ReplaceOutcome done;
  done.target = "d/FOLIOSET.dat";
  done.in_place = cause;
  done.refusal = refusal;
  return done;
}

class SaveReasonIs : public ::testing::TestWithParam<Told> {};

TEST_P(SaveReasonIs, TheLineUsersRead) { EXPECT_EQ(SaveReason(GetParam().done), GetParam().line); }

// Opens with the bracket that closes the cause before it. The rows wrap their first part in
// std::string because two character arrays cannot be joined with +.
constexpr char kNote[] = "), so saves write it in place; a crash during a save can tear it";

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveReasonIs,
    ::testing::Values(
        Told{"ARenameSave", ReplaceOutcome{}, ""},
        Told{"AFailedStep", Failed({"d/FOLIOSET.dat.tmp7-0", Step::kWrite, ENOSPC}),
             "d/FOLIOSET.dat.tmp7-0: write: No space left on device"},
        Told{"ARefusalForNoReasonOfTheSystems",
             Failed({"d/FOLIOSET.dat", Step::kNotRegularFile, 0}),
             "d/FOLIOSET.dat: not a regular file"},
        Told{"ATornFile", Failed({"d/FOLIOSET.dat", Step::kFsync, EIO}, true),
             "d/FOLIOSET.dat: fsync: Input/output error; it was being written in place and may "
             "now be torn"},
        Told{"AMountedFile", InPlace(InPlaceCause::kMountedApart),
             std::string("d/FOLIOSET.dat: cannot be replaced (it is mounted apart from its "
                         "directory") +
                 kNote},
        Told{"AStickyDirectory", InPlace(InPlaceCause::kStickyNotOwner),
             std::string("d/FOLIOSET.dat: cannot be replaced (another user's file in a sticky "
                         "directory") +
                 kNote},
        Told{"ADirectoryNotWritable",
             InPlace(InPlaceCause::kDirectoryNotWritable, {"d", Step::kNotWritable, EACCES}),
             std::string("d/FOLIOSET.dat: cannot be replaced (d: not writable: Permission denied") +
                 kNote},
        Told{"ARefusedRename",
             InPlace(InPlaceCause::kRenameRefused, {"d/FOLIOSET.dat", Step::kRename, EBUSY}),
             std::string("d/FOLIOSET.dat: cannot be replaced (d/FOLIOSET.dat: rename: Device or "
                         "resource busy") +
                 kNote}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConflictLine, SaysWhereTheOtherVersionIsAndHowItsBooksComeBack) {
  Conflict kept;
  kept.found = true;
  kept.kept = "FOLIOSET.dat.conflict";
  EXPECT_EQ(ConflictLine("FOLIOSET.dat", kept, "while importing"),
            "FOLIOSET.dat: changed by another program while importing; that version is kept as "
            "FOLIOSET.dat.conflict, and 'folioset-csv export -f FOLIOSET.dat.conflict | "
            "folioset-csv import --only-new -f FOLIOSET.dat' adds its books back");
  // Not kept, so left in place: this run's books are kept aside instead.
  Conflict left;
  left.found = true;
  left.appeared = true;
  left.left = Conflict::Left::kNotKept;
  left.not_kept = {"FOLIOSET.dat.conflict", Step::kOpen, ENOSPC};
  left.own = "FOLIOSET.dat.mine-0123456789abcdef";
  EXPECT_EQ(ConflictLine("FOLIOSET.dat", left, "after this one found none"),
            "FOLIOSET.dat: made by another program after this one found none; that version "
            "could not be kept (FOLIOSET.dat.conflict: open: No space left on device), so it is "
            "left in place and this run's books are kept as FOLIOSET.dat.mine-0123456789abcdef "
            "instead, and 'folioset-csv export -f FOLIOSET.dat.mine-0123456789abcdef | "
            "folioset-csv import --only-new -f FOLIOSET.dat' adds them to it");
  left.own.clear();
  left.own_not_kept = {"FOLIOSET.dat.mine-0123456789abcdef", Step::kWrite, ENOSPC};
  EXPECT_EQ(ConflictLine("FOLIOSET.dat", left, "after this one found none"),
            "FOLIOSET.dat: made by another program after this one found none; that version "
            "could not be kept (FOLIOSET.dat.conflict: open: No space left on device), so it is "
            "left in place and this run's books could not be kept either "
            "(FOLIOSET.dat.mine-0123456789abcdef: write: No space left on device)");
}

// The advice is a command to copy: a file name a shell would split or
// expand is quoted, so that the command names the files it speaks of. Run
// through a real sh with folioset-csv standing for a function that shows
// its arguments.
TEST(ConflictLine, QuotesFileNamesAsAShellNeeds) {
  for (const std::string name :
       {"FOLIOSET.dat", "My Books.dat", "it's $HOME \\ `x` \"q\".dat", "-dashed", "a*b?.dat"}) {
    SCOPED_TRACE(name);
    Conflict kept;
    kept.found = true;
    kept.kept = name + ".conflict";
    const std::string line = ConflictLine(name, kept, "while importing");
    const std::size_t from = line.find(", and '") + 7, to = line.rfind("' adds");
    ASSERT_LT(from, to) << line;
    const std::string command = line.substr(from, to - from);
    char dir[] = "/tmp/folioset-advice-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string tool = std::string(dir) + "/folioset-csv";
    FILE* f = std::fopen(tool.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // One write for the whole line: the two commands run at once.
    std::fputs("#!/bin/sh\nl=\nfor a; do l=\"$l[$a]\"; done\nprintf '%s\\n' \"$l\" >&2\n", f);
    std::fclose(f);
    ::chmod(tool.c_str(), 0700);
    const std::string run = std::string(dir) + "/run";
    f = std::fopen(run.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("PATH=" + std::string(dir) + ":$PATH\n" + command + "\n").c_str(), f);
    std::fclose(f);
    FILE* sh = ::popen(("sh " + run + " 2>&1").c_str(), "r");
    ASSERT_NE(sh, nullptr);
    std::string said;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sh)) > 0;) said.append(buffer, n);
    ::pclose(sh);
    ::unlink(tool.c_str());
    ::unlink(run.c_str());
    ::rmdir(dir);
    const std::string shown = name[0] == '-' ? "./" + name : name;
    // Both commands of the pipe, in whichever order they ran.
    const std::string exported = "[export][-f][" + shown + ".conflict]\n";
    const std::string imported = "[import][--only-new][-f][" + shown + "]\n";
    EXPECT_TRUE(said == exported + imported || said == imported + exported) << command << said;
    if (name == "FOLIOSET.dat") {
      EXPECT_EQ(command.find('"'), std::string::npos) << command;
    }
  }
}

// The one table of status lines, byte for byte, typos and all: scripts match
// them; and which of them end a run.
TEST(StatusWords, AreFoliosetsOwnTyposAndAll) {
  const struct {
    FileStatus status;
    const char* line;
    bool failure;
  } kLines[] = {
      {FileStatus::kLoaded, "Success reading FOLIOSET data.", false},
      {FileStatus::kNotOnDisk, "FOLIOSET file not on disk.", false},
      {FileStatus::kSaved, "Succes writing FOLIOSET data.", false},
      {FileStatus::kCannotOpen, "Cannot open FOLIOSET file.", true},
      {FileStatus::kReadCountError, "Error reading count.", true},
      {FileStatus::kCountOutOfRange, "Invalid count in FOLIOSET file.", true},
      {FileStatus::kReadDataError, "Error reading FOLIOSET data.", true},
      {FileStatus::kWriteCountError, "Error writing count.", true},
      {FileStatus::kWriteDataError, "Error writing FOLIOSET data.", true},
      // Not confirmed on disk is, to users, a failed write.
      {FileStatus::kNotDurable, "Error writing FOLIOSET data.", true},
  };
  for (const auto& l : kLines) {
    EXPECT_STREQ(StatusWords(l.status), l.line);
    EXPECT_EQ(IsFailure(l.status), l.failure) << l.line;
  }
}

}  // namespace
}  // namespace folioset
