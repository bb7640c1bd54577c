// What a save keeps and whom it lets in, met by the real binary: extended
// attributes and ACLs kept exactly, the new file closed to other users while
// it is written, files that no rename can replace saved in place, and long
// file names.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "books_fixture.h"
#include "dialogue.h"
#include "mount.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "xattrs.h"

namespace folioset::testing {
namespace {

constexpr uid_t kNobody = 65534;

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// ---- Extended attributes and ACLs ----

// A user other than the file's own gets rights through an ACL entry.
std::string AclFor(std::uint16_t nobody_rights) {
  return AclBytes(
      {{kUserObj, 6}, {kUser, nobody_rights, kNobody}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}});
}

struct AttributeCase {
  const char* name;
  bool file_acl;     // the file has an ACL: nobody may read it
  bool user_attr;    // the file has a user.* attribute
  bool default_acl;  // the directory gives new files an ACL: nobody may read and write
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, AreExactlyTheOldFilesAfterASave) {
  const AttributeCase& c = GetParam();
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  WriteFile(data, File(Numbered(2)));
  ASSERT_EQ(::chmod(data.c_str(), 0640), 0);
  if ((c.file_acl && !SetXattr(data, kAccessAcl, AclFor(4))) ||
      (c.user_attr && !SetXattr(data, "user.folioset.origin", std::string("shelf\0 2", 8))) ||
      (c.default_acl && !SetXattr(dir.path(), kDefaultAcl, AclFor(6)))) {
    const int error = errno;
    if (Unsupported(error)) GTEST_SKIP() << "no ACLs or user attributes under /tmp";
    FAIL() << std::strerror(error);
  }
  const std::map<std::string, std::string> before = Xattrs(data);
  struct stat st;
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  const mode_t mode = st.st_mode & 07777;

  const RunResult r = RunScript(dir.path(), "6\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() + kSaved + kEnd);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(Xattrs(data), before);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // With an ACL the group bits are its mask: the group gains nothing.
  EXPECT_EQ(st.st_mode & 07777, mode);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Attributes,
    ::testing::Values(AttributeCase{"AnAclAndAUserAttribute", true, true, false},
                      AttributeCase{"ADefaultAclTheFileLacks", false, false, true},
                      AttributeCase{"AnAclBesideAnotherDefaultAcl", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Other users and the file being written ----

// Becomes `id` in a child process; exits 100 if it cannot.
void BecomeUser(uid_t id) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) _exit(100);
}

// Another user who keeps looking for the new file beside the data file and
// opens whatever it finds, for as long as it lives.
class Snooper {
 public:
  explicit Snooper(const std::string& dir) {
    int stop[2], report[2];
    if (::pipe(stop) != 0 || ::pipe(report) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      BecomeUser(kNobody);
      long seen = 0, opened = 0;
      struct pollfd done = {stop[0], POLLIN, 0};
      while (::poll(&done, 1, 0) == 0) {
        for (const std::string& name : ListDir(dir)) {
          if (name.find(".tmp") == std::string::npos) continue;
          ++seen;
          const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
          if (fd >= 0) {
            ++opened;
            ::close(fd);
          }
        }
      }
      const std::string said = std::to_string(seen) + " " + std::to_string(opened);
      if (::write(report[1], said.data(), said.size()) < 0) _exit(1);
      _exit(0);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
  }
  // Ends the snooping; how many times it saw a new file, and opened one.
  void Finish(long& seen, long& opened) {
    ::close(stop_);
    char buf[64] = {};
    const ssize_t n = ::read(report_, buf, sizeof buf - 1);
    ::close(report_);
    ::waitpid(pid_, nullptr, 0);
    seen = opened = -1;
    if (n > 0) std::sscanf(buf, "%ld %ld", &seen, &opened);
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

TEST(NewFile, CannotBeOpenedByAnotherUserWhileItIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitized program reads its options and leak check from /proc, which this "
                  "test hides";
#endif
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string data = dir.File("FOLIOSET.dat");
  WriteFile(data, File(Numbered(1000)));
  ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
  std::string script;
  for (int i = 0; i < 60; ++i) script += "6\n";

  RunOptions options;
  options.timeout_seconds = 60;
  options.before_exec = [] {
    // Without /proc no file can be made unnamed, so every save names its new
    // file from the start, as on FUSE or NFS.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) {
      _exit(125);
    }
    ::umask(022);
  };
  Snooper snooper(dir.path());
  const RunResult r = RunScript(dir.path(), script, options);
  long seen, opened;
  snooper.Finish(seen, opened);
  if (r.exited && r.exit_status == 125) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.errors, "");
  if (seen == 0) GTEST_SKIP() << "the other user never saw a new file; nothing was tried";
  EXPECT_EQ(opened, 0) << "of " << seen << " sightings";
  struct stat st;
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Files that no rename can replace ----

enum class Where {
  kBindMountedFile,    // a single file mounted into place: rename gives EBUSY
  kStickyDirectory,    // another user's writable file there: rename gives EPERM
  kReadOnlyDirectory,  // no new file can be made there
  // A file mounted into place from elsewhere, where it may be written, in a
  // directory on a read-only file system: no new file can be made there.
  kReadOnlyFileSystem,
};

struct InPlaceCase {
  const char* name;
  Where where;
  const char* why;  // in the note, after "FOLIOSET.dat: cannot be replaced ("
  // The directory is on a small file system filled to the last block: no
  // new file can be written there, and a save in place needs none.
  bool full_directory = false;
};

// Fills the file system under `dir` to its last block.
void Fill(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'f');
  while (::write(fd, page.data(), page.size()) > 0) {
  }
  ::close(fd);
}

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class NoRename : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(NoRename, SavesInPlaceAndSaysSoOnce) {
  const InPlaceCase& c = GetParam();
  // Root may write any directory, so there it plays another user; an
  // ordinary user's own directory is simply made read-only.
  const bool root = ::geteuid() == 0;
  if (!root && c.where != Where::kReadOnlyDirectory) {
    GTEST_SKIP() << "needs root to mount or to play another user";
  }
  TempDir dir;
  TempDir elsewhere;
  // A file system of the directory's own, to be made read-only or filled up.
  std::unique_ptr<Mount> fs;
  if (c.where == Where::kReadOnlyFileSystem || c.full_directory) {
    fs = std::make_unique<Mount>("folioset-test", dir.path(), "tmpfs", MS_NOSUID | MS_NODEV,
                                 "size=64k,mode=0755");
    if (!fs->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs->error();
  }
  const std::string data = dir.File("FOLIOSET.dat");
  // The file the user's books really live in.
  const bool mounted_file =
      c.where == Where::kBindMountedFile || c.where == Where::kReadOnlyFileSystem;
  const std::string books = mounted_file ? elsewhere.File("books.dat") : data;
  WriteFile(data, "");
  WriteFile(books, File(Numbered(3)));
  RunOptions options;
  std::unique_ptr<Mount> mount;
  switch (c.where) {
    case Where::kBindMountedFile:
    case Where::kReadOnlyFileSystem:
      mount = std::make_unique<Mount>(books.c_str(), data, nullptr, MS_BIND);
      if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
      if (c.where == Where::kReadOnlyFileSystem) {
        ASSERT_TRUE(fs->MakeReadOnly()) << std::strerror(errno);
      }
      break;
    case Where::kStickyDirectory:
      ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
      ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
      options.before_exec = [] { BecomeUser(kNobody); };
      break;
    case Where::kReadOnlyDirectory:
      ASSERT_EQ(::chmod(dir.path().c_str(), root ? 0755 : 0555), 0);
      ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
      if (root) options.before_exec = [] { BecomeUser(kNobody); };
      break;
  }
  struct stat st;
  ASSERT_EQ(::stat(books.c_str(), &st), 0);
  const uid_t owner = st.st_uid;
  if (c.full_directory) Fill(dir.path());

  // Book 3 deleted (a save), then saved again.
  const RunResult r = RunProgram(CopyForAnyone(), {}, dir.path(), "4\n3\n6\n", options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() +
                                  "Enter number to delete: \nSuccess deleting data.\n\n" + kSaved +
                                  Menu() + kSaved + kEnd);
  EXPECT_EQ(r.errors, std::string("folioset: FOLIOSET.dat: cannot be replaced (") + c.why +
                          "), so saves write it in place; a crash during a save can tear it\n");
  EXPECT_SAME_BYTES(ReadFile(books), File(Numbered(2)));
  if (c.full_directory) ::unlink(dir.File("filler").c_str());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  // The same file, still its owner's.
  ASSERT_EQ(::stat(books.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  ::chmod(dir.path().c_str(), 0755);  // so that it can be removed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRename,
    ::testing::Values(InPlaceCase{"ABindMountedFile", Where::kBindMountedFile,
                                  "it is mounted apart from its directory"},
                      InPlaceCase{"AnotherUsersFileInAStickyDirectory", Where::kStickyDirectory,
                                  "another user's file in a sticky directory"},
                      InPlaceCase{"ADirectoryTheUserCannotWrite", Where::kReadOnlyDirectory,
                                  "the current directory: not writable: Permission denied"},
                      InPlaceCase{"ADirectoryOnAReadOnlyFileSystem", Where::kReadOnlyFileSystem,
                                  "it is mounted apart from its directory"},
                      // Known before anything is written: no new file is
                      // tried where the directory has no room for one.
                      InPlaceCase{"ABindMountedFileInAFullDirectory", Where::kBindMountedFile,
                                  "it is mounted apart from its directory", true},
                      InPlaceCase{"AnotherUsersFileInAStickyDirectoryOnAFullDisk",
                                  Where::kStickyDirectory,
                                  "another user's file in a sticky directory", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner of a sticky directory may rename over any file in it: another
// user's data file there is saved as any other, by a new file renamed over
// it, not in place (which could tear it).
TEST(StickyDirectory, ItsOwnerSavesAnotherUsersFileByARename) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  WriteFile(data, File(Numbered(3)));
  ASSERT_EQ(::chmod(data.c_str(), 0666), 0);  // root's, written by all
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  struct stat st;
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  RunOptions options;
  options.before_exec = [] { BecomeUser(kNobody); };
  const RunResult r = RunProgram(CopyForAnyone(), {}, dir.path(), "4\n3\n", options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(
      r.output,
      kLoaded + Menu() + "Enter number to delete: \nSuccess deleting data.\n\n" + kSaved + kEnd);
  EXPECT_EQ(r.errors, "");
  EXPECT_SAME_BYTES(ReadFile(data), File(Numbered(2)));
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, inode) << "written in place";
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  ::chmod(dir.path().c_str(), 0755);
}

// In place, a full disk fails before a byte of the old file changes: room for
// the new content is made first, by fallocate or, on a file system without
// it, by zeros written past the old end.
struct FullCase {
  const char* name;
  const char* type;  // of the file system the directory is on
  const char* options;
  bool fill;               // the file system is filled up; else a file size limit stands for it
  const std::string said;  // the message on standard output
  const char* why;         // the reason, after "FOLIOSET.dat: "
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class InPlace : public ::testing::TestWithParam<FullCase> {};

TEST_P(InPlace, AFullDiskFailsBeforeAByteChanges) {
  const FullCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to play another user";
  TempDir dir;
  Mount fs("folioset-test", dir.path(), c.type, MS_NOSUID | MS_NODEV, c.options);
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a " << c.type << " here: " << fs.error();
  const std::string data = dir.File("FOLIOSET.dat");
  // Six books fill most of a page; a seventh needs another.
  const std::string old = File(Numbered(6));
  WriteFile(data, old);
  ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
  if (c.fill) {
    Fill(dir.path());
  } else {
    // The case is a file system without fallocate: on one that has it, there
    // would be nothing to try.
    const int fd = ::open(dir.File("probe").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const int rc = ::fallocate(fd, 0, 0, 4096);
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(::unlink(dir.File("probe").c_str()), 0);
    if (rc == 0 || error != EOPNOTSUPP) GTEST_SKIP() << "this " << c.type << " has fallocate";
  }
  RunOptions options;
  const bool fill = c.fill;
  options.before_exec = [fill] {
    // A ramfs is never full: no file may grow past the first page instead.
    if (!fill) {
      const struct rlimit page = {4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &page) != 0) _exit(126);
    }
    BecomeUser(kNobody);
  };
  const RunResult r =
      RunProgram(CopyForAnyone(), {}, dir.path(), "1\nSeventh\nA\nP\nG\n1\n2\n3\n\n", options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(r.output,
                    kLoaded + Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + c.said);
  Kept kept;
  EXPECT_EQ(ApartFromKept(r.errors, &kept), std::string("folioset: FOLIOSET.dat: ") + c.why + "\n");
  EXPECT_NE(kept, Kept::kNoLine) << r.errors;
  TakeKeptBooks(dir.path());
  EXPECT_SAME_BYTES(ReadFile(data), old);
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlace,
                         ::testing::Values(FullCase{"WithFallocate", "tmpfs", "size=64k,mode=0755",
                                                    true, kWriteCount,
                                                    "fallocate: No space left on device"},
                                           // A file system without fallocate (EOPNOTSUPP), as many
                                           // FUSE and network file systems are.
                                           // The new records past the old end make the room,
                                           // and the old length and count go back.
                                           FullCase{"WithoutFallocate", "ramfs", "mode=0755", false,
                                                    kWriteData, "write: File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A temporary name already taken ----

// A stray file has the first name the program's saves would give their new
// file (left by a crash of an earlier run with the same process id, or made
// by anyone): every save passes it over, and leaves it alone.
TEST(TemporaryName, AlreadyTakenIsPassedOverByEverySave) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named new file" : "unnamed new file");
    if (named && ::geteuid() != 0) continue;  // needs root to hide /proc
#ifdef __SANITIZE_ADDRESS__
    if (named) continue;  // a sanitized program reads its options from /proc
#endif
    TempDir dir;
    const std::string data = dir.File("FOLIOSET.dat");
    WriteFile(data, File(Numbered(2)));
    RunOptions options;
    const std::string where = dir.path();
    options.before_exec = [named, where] {
      // Without /proc no file can be made unnamed, so every save names its
      // new file from the start, as on FUSE or NFS.
      if (named && (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("none", "/proc", "tmpfs", 0, "size=4k") != 0)) {
        _exit(125);
      }
      // The program keeps this process's id.
      const std::string stray = where + "/FOLIOSET.dat.tmp" + std::to_string(::getpid()) + "-0";
      const int fd = ::open(stray.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ::write(fd, "stray", 5) != 5) _exit(124);
      ::close(fd);
    };
    const RunResult r = RunScript(dir.path(), "4\n2\n6\n", options);
    if (r.exited && r.exit_status == 125) continue;  // /proc cannot be hidden here
    ASSERT_FALSE(r.exited && r.exit_status == 124) << "cannot make the stray file";
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_SAME_BYTES(r.output, kLoaded + Menu() +
                                    "Enter number to delete: \nSuccess deleting data.\n\n" +
                                    kSaved + Menu() + kSaved + kEnd);
    EXPECT_EQ(r.errors, "");
    EXPECT_SAME_BYTES(ReadFile(data), File(Numbered(1)));
    const std::vector<std::string> names = ListDir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("FOLIOSET.dat.tmp", 0), 0u) << names[1];
    EXPECT_EQ(ReadFile(dir.File(names[1])), "stray");
  }
}

// ---- Two writers ----

// Typed at Enter: one book, then the empty title that ends it (and saves).
std::string Typed(const std::string& title) { return "1\n" + title + "\nA\nP\nG\n1\n2\n3\n\n"; }
B Entered(std::uint32_t number, const std::string& title) {
  return {number, title, "A", "P", "G", 1, 2, 3};
}

// Two copies of folioset on one file, as in two terminals: the one that
// saves last keeps the other's save beside the file, and says so.
TEST(TwoCopies, TheLaterSaveKeepsTheEarlierOneBesideTheFile) {
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  const B both = Numbered(1)[0];
  WriteFile(data, File({both}));
  PtyProgram first(dir.path());
  ASSERT_TRUE(first.WaitFor(kChoose));  // it has read the file

  // The second, started before the first saves, enters Beta and saves.
  const RunResult second = RunScript(dir.path(), Typed("Beta"));
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_SAME_BYTES(second.output, kLoaded + Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt +
                                       "\n" + kSaved + kEnd);
  EXPECT_EQ(second.errors, "");

  // The first enters Alpha and saves over it.
  first.Type(Typed("Alpha"));
  ASSERT_TRUE(first.WaitFor("Succes writing FOLIOSET data.\r\n"));
  const std::string said =
      "folioset: FOLIOSET.dat: changed by another program since this one read it; that version is "
      "kept as FOLIOSET.dat.conflict, and 'folioset-csv export -f FOLIOSET.dat.conflict | "
      "folioset-csv import --only-new -f FOLIOSET.dat' adds its books back\r\n";
  ASSERT_TRUE(first.WaitFor(said));
  // Its next save is over its own: nothing more is kept.
  ASSERT_TRUE(first.WaitFor(kChoose));
  first.Type("6\n");
  ASSERT_TRUE(first.WaitFor("Succes writing FOLIOSET data.\r\n"));
  ASSERT_TRUE(first.WaitFor(kChoose));
  first.Type("7\n");
  ASSERT_TRUE(first.WaitFor(kQuit));
  first.Type("y");
  ASSERT_TRUE(first.WaitExit());
  EXPECT_EQ(first.exit_status(), 0);
  EXPECT_EQ(first.screen().find("changed by another", first.screen().find(said) + said.size()),
            std::string::npos);

  // Every book of both saves is on disk.
  EXPECT_SAME_BYTES(ReadFile(data), File({both, Entered(2, "Alpha")}));
  EXPECT_SAME_BYTES(ReadFile(data + ".conflict"), File({both, Entered(2, "Beta")}));
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"FOLIOSET.dat", "FOLIOSET.dat.conflict"}));
}

// ---- Long names ----

TEST(LongFileName, OfTheMostADirectoryTakesSaves) {
  TempDir dir;
  // The program's data file leads to a name of 255 bytes, NAME_MAX.
  const std::string name(255, 'L');
  WriteFile(dir.File(name), File(Numbered(2)));
  ASSERT_EQ(::symlink(name.c_str(), dir.File("FOLIOSET.dat").c_str()), 0);
  const RunResult r = RunScript(dir.path(), "4\n2\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_SAME_BYTES(ReadFile(dir.File(name)), File(Numbered(1)));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"FOLIOSET.dat", name}));
}

}  // namespace
}  // namespace folioset::testing
