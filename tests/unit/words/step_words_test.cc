// The words for each step storage names: every program tells a failure in
// these, so a step worded as another ("write" for a failed fsync) or a
// refusal worded as a call would mislead every user at once.
#include "words/step_words.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace folioset {
namespace {

struct Worded {
  Step step;
  const char* words;
};

constexpr Worded kEveryStep[] = {
    {Step::kNone, ""},
    {Step::kOpen, "open"},
    {Step::kOpenForWriting, "open for writing"},
    {Step::kCreateTemporaryFile, "create temporary file"},
    {Step::kLstat, "lstat"},
    {Step::kFstat, "fstat"},
    {Step::kReadlink, "readlink"},
    {Step::kRead, "read"},
    {Step::kWrite, "write"},
    {Step::kFallocate, "fallocate"},
    {Step::kFtruncate, "ftruncate"},
    {Step::kFsync, "fsync"},
    {Step::kClose, "close"},
    {Step::kSyncDirectory, "sync directory"},
    {Step::kLink, "link"},
    {Step::kRename, "rename"},
    {Step::kFchmod, "fchmod"},
    {Step::kListxattr, "listxattr"},
    {Step::kGetxattr, "getxattr"},
    {Step::kSetxattr, "setxattr"},
    {Step::kRemovexattr, "removexattr"},
    {Step::kNotRegularFile, "not a regular file"},
    {Step::kNotWritable, "not writable"},
    {Step::kOthersLink, "another user's link in a sticky world-writable directory, not followed"},
    {Step::kOthersFile, "another user's file in a sticky world-writable directory"},
    {Step::kBeingWrittenInPlace,
     "being written in place by another program, which held it for the whole wait"},
};

TEST(StepWords, EachStepHasItsOwnWords) {
  std::set<std::string> seen;
  for (const Worded& w : kEveryStep) {
    EXPECT_STREQ(StepWords(w.step), w.words) << static_cast<int>(w.step);
    EXPECT_TRUE(seen.insert(StepWords(w.step)).second) << "worded twice: " << w.words;
  }
  // The table above names every step, the last one included.
  EXPECT_EQ(std::size(kEveryStep), static_cast<std::size_t>(Step::kBeingWrittenInPlace) + 1);
}

TEST(FailureLine, TellsTheFileTheStepAndWhatTheSystemSays) {
  EXPECT_EQ(FailureLine({"d/FOLIOSET.dat", Step::kRead, EIO}),
            "d/FOLIOSET.dat: read: Input/output error");
  // A refusal for no reason of the system's has no third part.
  EXPECT_EQ(FailureLine({"d/FOLIOSET.dat", Step::kNotRegularFile, 0}),
            "d/FOLIOSET.dat: not a regular file");
  // A bare name's directory is named for what it is to the user.
  EXPECT_EQ(FailureLine({".", Step::kNotWritable, EACCES}),
            "the current directory: not writable: Permission denied");
  // An attribute's call names the attribute.
  EXPECT_EQ(FailureLine({"d/FOLIOSET.dat.tmp1-0", Step::kSetxattr, ENOTSUP, "user.note"}),
            "d/FOLIOSET.dat.tmp1-0: setxattr user.note: Operation not supported");
  EXPECT_EQ(FailureLineIfAny({}), "");
  EXPECT_EQ(FailureLineIfAny({"FOLIOSET.dat", Step::kOpen, EACCES}),
            "FOLIOSET.dat: open: Permission denied");
}

}  // namespace
}  // namespace folioset
