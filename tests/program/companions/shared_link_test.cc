// Another user's link in a sticky directory that every user may write, aimed
// at the user's own private list: no program reads through it, as no save
// writes through it, whatever fs.protected_symlinks says. Played as root:
// the user is nobody, the other user 65533, the directory root's.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;

TEST(AnotherUsersLinkInASharedDirectory, IsReadThroughByNoProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the user and another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The user's private list, in a directory of the user's own.
  const std::string home = dir.File("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::string secret = home + "/FOLIOSET.dat";
  WriteFile(secret, File({{1, "Private diary", "Me", "-", "-"}}));
  ASSERT_EQ(::chown(secret.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // The other user's link in the shared directory.
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/FOLIOSET.dat";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);

  RunOptions as_user;
  as_user.before_exec = [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      _exit(100);
    }
  };
  const std::string refused =
      ": FOLIOSET.dat: another user's link in a sticky world-writable directory, not followed\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
  } reads[] = {{FOLIOSET_CSV_BINARY, {"export", "-f", "FOLIOSET.dat"}},
               {FOLIOSET_HTML_BINARY, {"-f", "FOLIOSET.dat"}},
               {FOLIOSET_CHECK_BINARY, {"FOLIOSET.dat"}}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.program);
    const RunResult run = RunProgram(CopyForAnyone(r.program), r.args, shared, "", as_user);
    ASSERT_NE(run.exit_status, 100) << "cannot play the user";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output.find("Private diary"), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find(refused), std::string::npos) << run.errors;
  }
  // folioset itself starts with no list read through it.
  const RunResult menu = RunProgram(CopyForAnyone(FOLIOSET_BINARY), {}, shared, "3\n", as_user);
  EXPECT_EQ(menu.output.find("Private diary"), std::string::npos) << menu.output;
  EXPECT_NE(menu.errors.find(refused), std::string::npos) << menu.errors;
}

}  // namespace
}  // namespace folioset::testing
