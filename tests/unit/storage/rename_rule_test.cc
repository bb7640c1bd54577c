// The one rule for whether a save renames: a repair asks it to choose
// between keeping the damaged file by a link or by a copy, and the save
// follows it. For each situation, the answer the repair gets and what the
// save then did must agree: a link kept where the save goes in place would
// change with the file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mount.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"
#include "temp_dir.h"
#include "test_books.h"

namespace folioset {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr uid_t kNobody = 65534;

// Who owns or saves, named for the part they play. Run as root, an ordinary
// user is played by nobody, and another user by root; run as an ordinary
// user, that user plays the ordinary one, and no other can be played.
enum class Who { kUser, kOther, kRoot };

uid_t Uid(Who who) {
  const bool root = ::geteuid() == 0;
  switch (who) {
    case Who::kUser:
      return root ? kNobody : ::geteuid();
    case Who::kOther:
    case Who::kRoot:
      return 0;
  }
  return 0;
}

// How the path the save is given reaches the file.
enum class Reach {
  kDirectly,
  kBindMounted,  // the file bound onto the path from another directory
  kLinkFromAnotherDirectory,
};

struct Situation {
  const char* name;
  Who dir_owner;
  mode_t dir_mode;  // of the file's directory
  Who file_owner;
  mode_t file_mode;
  Who saver;
  Reach reach;
  InPlaceCause expected;  // kNone: the save renames
};

void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

// What the child saw, packed into its exit status.
struct Seen {
  bool renames;  // the rule's answer, as a repair asks it
  InPlaceCause in_place;
  bool saved;
};

constexpr int kBadChild = 255;

Seen Decode(int status) {
  return {(status & 1) != 0, static_cast<InPlaceCause>((status >> 1) & 15), (status & 32) != 0};
}

class RenameRule : public ::testing::TestWithParam<Situation> {};

TEST_P(RenameRule, TheRepairsAnswerIsWhatTheSaveDoes) {
  const Situation& s = GetParam();
  const bool root = ::geteuid() == 0;
  const bool plays_others = s.dir_owner != Who::kUser || s.file_owner != Who::kUser ||
                            s.saver != Who::kUser || s.reach == Reach::kBindMounted;
  if (plays_others && !root) GTEST_SKIP() << "needs root to play other users or to mount";

  TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string dir = top.File("books");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Writable again at the end, so that an ordinary user can remove it.
  struct Reopen {
    std::string dir;
    ~Reopen() { ::chmod(dir.c_str(), 0755); }
  } reopen{dir};
  const std::string file = dir + "/" + kDataFileName;
  std::string path = file;
  const std::string old = testing::Le32(0);
  WriteFile(file, old);

  // Set apart from the file, where the path the save is given lies.
  const std::string elsewhere = top.File("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  std::unique_ptr<testing::Mount> mount;
  if (s.reach == Reach::kBindMounted) {
    // The file lies elsewhere, bound onto its name in the directory.
    const std::string source = elsewhere + "/source";
    WriteFile(source, old);
    ASSERT_EQ(::chown(source.c_str(), Uid(s.file_owner), Uid(s.file_owner)), 0);
    ASSERT_EQ(::chmod(source.c_str(), s.file_mode), 0);
    mount = std::make_unique<testing::Mount>(source.c_str(), file, nullptr, MS_BIND);
    if (!mount->mounted()) GTEST_SKIP() << "cannot bind-mount a file here: " << mount->error();
  } else if (s.reach == Reach::kLinkFromAnotherDirectory) {
    path = elsewhere + "/" + kDataFileName;
    ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0);
  }
  if (s.reach != Reach::kBindMounted) {
    ASSERT_EQ(::chown(file.c_str(), Uid(s.file_owner), Uid(s.file_owner)), 0);
    ASSERT_EQ(::chmod(file.c_str(), s.file_mode), 0);
  }
  ASSERT_EQ(::chown(dir.c_str(), Uid(s.dir_owner), Uid(s.dir_owner)), 0);
  ASSERT_EQ(::chmod(dir.c_str(), s.dir_mode), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uid_t saver = Uid(s.saver);
    if (saver != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(saver) != 0 || ::setuid(saver) != 0)) {
      _exit(kBadChild);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) _exit(kBadChild);
    const bool renames = SaveRenames(PosixFileOps(), path.c_str(), st);
    auto table = testing::NewTable();
    testing::AddNumbered(*table, 1);
    ReplaceOutcome done;
    const bool saved = SaveBooks(*table, PosixFileOps(), path.c_str(), &done) == FileStatus::kSaved;
    _exit((renames ? 1 : 0) | static_cast<int>(done.in_place) << 1 | (saved ? 32 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), kBadChild) << "the child could not become the saver";
  const Seen seen = Decode(WEXITSTATUS(status));
  EXPECT_TRUE(seen.saved);
  EXPECT_EQ(static_cast<int>(seen.in_place), static_cast<int>(s.expected));
  EXPECT_EQ(seen.renames, s.expected == InPlaceCause::kNone);
  // The file holds the new book whichever way it went.
  EXPECT_EQ(testing::ReadFile(file).size(), 4u + 608);
}

constexpr mode_t kSticky = 01777;

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameRule,
    ::testing::Values(Situation{"PlainDirectory", Who::kUser, 0755, Who::kUser, 0644, Who::kUser,
                                Reach::kDirectly, InPlaceCause::kNone},
                      Situation{"StickyWithOwnFile", Who::kOther, kSticky, Who::kUser, 0666,
                                Who::kUser, Reach::kDirectly, InPlaceCause::kNone},
                      Situation{"StickyWithAnothersFile", Who::kOther, kSticky, Who::kOther, 0666,
                                Who::kUser, Reach::kDirectly, InPlaceCause::kStickyNotOwner},
                      // The owner of a sticky directory may rename over any file in it.
                      Situation{"StickyAsTheDirectorysOwner", Who::kUser, kSticky, Who::kOther,
                                0666, Who::kUser, Reach::kDirectly, InPlaceCause::kNone},
                      Situation{"StickyAsRoot", Who::kUser, kSticky, Who::kUser, 0666, Who::kRoot,
                                Reach::kDirectly, InPlaceCause::kNone},
                      Situation{"DirectoryNotWritable", Who::kUser, 0555, Who::kUser, 0644,
                                Who::kUser, Reach::kDirectly, InPlaceCause::kDirectoryNotWritable},
                      Situation{"BindMountedFile", Who::kUser, 0755, Who::kUser, 0644, Who::kUser,
                                Reach::kBindMounted, InPlaceCause::kMountedApart},
                      // What counts is the directory of the file the link leads to.
                      Situation{"LinkFromAnotherDirectory", Who::kUser, 0755, Who::kUser, 0644,
                                Who::kUser, Reach::kLinkFromAnotherDirectory, InPlaceCause::kNone},
                      Situation{"LinkIntoADirectoryNotWritable", Who::kUser, 0555, Who::kUser, 0644,
                                Who::kUser, Reach::kLinkFromAnotherDirectory,
                                InPlaceCause::kDirectoryNotWritable}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset
