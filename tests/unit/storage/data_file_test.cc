#include "storage/data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "books_fixture.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "storage/check_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "words/step_words.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::B;
using testing::Exists;
using testing::Le32;
using testing::ListDir;
using testing::MakeBook;
using testing::NewTable;
using testing::ReadFile;
using testing::Record;
using testing::TempDir;
using testing::WriteFile;

class DataFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.File(kDataFileName); }
  TempDir dir_;
};

// Every field at its full width and distinct from its neighbours, and fill
// bytes after each terminator: a field a byte too wide or too narrow, a
// number read from the wrong offset or fill bytes dropped all show, even when
// loading and saving share the fault.
TEST_F(DataFileTest, RoundTripGivesBackTheFileByteForByte) {
  const B full{
      4294967295u,           std::string(199, 'T'), std::string(149, 'A'), std::string(119, 'P'),
      std::string(119, 'G'), 0x01020304u,           0x0A0B0C0Du,           1};
  const B dune{7, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412};
  const B odd{0, "tab\there\r", " trailing ", "", "\xe9t\xe9", 2001, 0, 4294967295u};
  const std::string file =
      Le32(3) + Record(full, '\x7f') + Record(dune, '\x01') + Record(odd, '\xff');
  WriteFile(path(), file);

  auto t = NewTable();
  ASSERT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kLoaded);
  ASSERT_EQ(t->Count(), 3);
  int p = 1;
  for (const B& b : {full, dune, odd}) {
    SCOPED_TRACE("book " + std::to_string(p));
    const Book& got = t->At(p++);
    EXPECT_EQ(got.number, b.number);
    EXPECT_EQ(std::string(got.title), b.title);
    EXPECT_EQ(std::string(got.author), b.author);
    EXPECT_EQ(std::string(got.publisher), b.publisher);
    EXPECT_EQ(std::string(got.genre), b.genre);
    EXPECT_EQ(got.copyright, b.copyright);
    EXPECT_EQ(got.edition, b.edition);
    EXPECT_EQ(got.pages, b.pages);
  }

  std::remove(path().c_str());
  ASSERT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kSaved);
  EXPECT_SAME_BYTES(ReadFile(path()), file);
}

struct BadFile {
  const char* name;
  std::string bytes;
  FileStatus expected;
  // Why, as facts: the kind, where, and the numbers the kind gives.
  Finding::Kind kind;
  std::int64_t offset;
  std::int64_t bytes_read, count, records, tail;
  std::int64_t whole;  // whole records after the count, by the file's size
};

class DataFileLoad : public DataFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(DataFileLoad, RefusesWholeAndLoadsNothing) {
  const BadFile& c = GetParam();
  WriteFile(path(), c.bytes);
  auto t = NewTable();
  StepFailure failure;
  LoadReport report;
  const FileStatus status = LoadBooks(*t, PosixFileOps(), path().c_str(), &failure, &report);
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(t->Count(), 0);
  // No step failed: the content is the cause, told as facts.
  EXPECT_EQ(FailureLineIfAny(failure), "");
  EXPECT_EQ(report.error, 0);
  ASSERT_TRUE(report.damage.has_value());
  EXPECT_EQ(report.damage->kind, c.kind);
  EXPECT_EQ(report.damage->offset, c.offset);
  EXPECT_EQ(report.damage->bytes, c.bytes_read);
  EXPECT_EQ(report.damage->count, c.count);
  EXPECT_EQ(report.damage->records, c.records);
  EXPECT_EQ(report.damage->tail, c.tail);
  EXPECT_EQ(report.whole, c.whole);
}

const std::string kOne = Record(B{1, "A", "B", "C", "D", 1, 2, 3});

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFileLoad,
    ::testing::Values(
        BadFile{"Empty", "", FileStatus::kReadCountError, Finding::kCountCut, 0, 0, 0, 0, 0, 0},
        BadFile{"ShortCount", std::string("\x01\x00", 2), FileStatus::kReadCountError,
                Finding::kCountCut, 0, 2, 0, 0, 0, 0},
        BadFile{"CountPromisesMore", Le32(2) + kOne, FileStatus::kReadDataError,
                Finding::kRecordsMissing, 612, 0, 2, 1, 0, 1},
        BadFile{"TruncatedRecord", Le32(1) + kOne.substr(0, 607), FileStatus::kReadDataError,
                Finding::kRecordsMissing, 4, 0, 1, 0, 607, 0},
        BadFile{"NegativeCount", Le32(0xFFFFFFFFu), FileStatus::kCountOutOfRange,
                Finding::kCountOutOfRange, 0, 0, -1, 0, 0, 0},
        BadFile{"MinimumCount", Le32(0x80000000u), FileStatus::kCountOutOfRange,
                Finding::kCountOutOfRange, 0, 0, -2147483648LL, 0, 0, 0},
        BadFile{"CountOverCapacity", Le32(5001) + kOne, FileStatus::kCountOutOfRange,
                Finding::kCountOutOfRange, 0, 0, 5001, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, LoadsTheBoundsAndIgnoresTrailingBytes) {
  auto empty = NewTable();
  WriteFile(path(), Le32(0) + "junk after the records");
  StepFailure failure;
  LoadReport report;
  EXPECT_EQ(LoadBooks(*empty, PosixFileOps(), path().c_str(), &failure, &report),
            FileStatus::kLoaded);
  EXPECT_EQ(empty->Count(), 0);
  // The bytes the next save drops are not dropped without a word.
  EXPECT_EQ(FailureLineIfAny(failure), "");
  ASSERT_TRUE(report.damage.has_value());
  EXPECT_EQ(report.damage->kind, Finding::kBytesAfterRecords);
  EXPECT_EQ(report.damage->offset, 4);
  EXPECT_EQ(report.damage->bytes, 22);
  EXPECT_EQ(report.damage->records, 0);
  EXPECT_EQ(report.damage->tail, 22);

  std::string full = Le32(5000);
  for (int i = 0; i < 5000; ++i)
    full += Record(B{static_cast<std::uint32_t>(i + 1), "T" + std::to_string(i), "", "", ""});
  WriteFile(path(), full + "xyz");
  auto t = NewTable();
  ASSERT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str(), &failure, &report), FileStatus::kLoaded);
  EXPECT_EQ(t->Count(), 5000);
  EXPECT_STREQ(t->At(5000).title, "T4999");
  ASSERT_TRUE(report.damage.has_value());
  EXPECT_EQ(report.damage->kind, Finding::kBytesAfterRecords);
  EXPECT_EQ(report.damage->offset, 4 + 608 * 5000);
  EXPECT_EQ(report.damage->bytes, 3);

  // The next save drops the trailing bytes.
  ASSERT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kSaved);
  EXPECT_SAME_BYTES(ReadFile(path()), full);
  auto exact = NewTable();
  EXPECT_EQ(LoadBooks(*exact, PosixFileOps(), path().c_str(), &failure, &report),
            FileStatus::kLoaded);
  EXPECT_EQ(FailureLineIfAny(failure), "");
  EXPECT_FALSE(report.damage.has_value());
}

TEST_F(DataFileTest, UnterminatedTextIsCutInsideItsField) {
  // Each text fills its whole field, with no zero byte in it.
  std::string r = Record(B{1, "", "", "", "", 5, 6, 7});
  r.replace(4, 200, std::string(200, 't'));
  r.replace(204, 150, std::string(150, 'a'));
  r.replace(354, 120, std::string(120, 'p'));
  r.replace(474, 120, std::string(120, 'g'));
  WriteFile(path(), Le32(1) + r);
  auto t = NewTable();
  ASSERT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kLoaded);
  EXPECT_EQ(std::string(t->At(1).title), std::string(199, 't'));
  EXPECT_EQ(std::string(t->At(1).author), std::string(149, 'a'));
  EXPECT_EQ(std::string(t->At(1).publisher), std::string(119, 'p'));
  EXPECT_EQ(std::string(t->At(1).genre), std::string(119, 'g'));
  EXPECT_EQ(t->At(1).copyright, 5u);
}

TEST_F(DataFileTest, MissingFileIsNotAnErrorAndAnEmptySaveIsFourBytes) {
  auto t = NewTable();
  EXPECT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kNotOnDisk);
  ASSERT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kSaved);
  EXPECT_SAME_BYTES(ReadFile(path()), Le32(0));
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{kDataFileName});
}

// Things that are not a regular file where the data file should be: none is
// read (a FIFO would hang the start) and none is ever replaced by a save.
struct NotAFile {
  const char* name;
  std::function<int(const std::string& path, const std::string& dir)> make;
  mode_t type;
};

void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public DataFileTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(NotARegularFile, IsNeitherReadNorReplaced) {
  if (GetParam().make(path(), dir_.path()) != 0) {
    GTEST_SKIP() << "cannot make one here: " << std::strerror(errno);
  }
  auto t = NewTable();
  StepFailure failure;
  EXPECT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str(), &failure), FileStatus::kCannotOpen);
  EXPECT_EQ(t->Count(), 0);
  EXPECT_TRUE(FailureLineIfAny(failure).find(": not a regular file") != std::string::npos)
      << FailureLineIfAny(failure);

  testing::AddNumbered(*t, 1);
  ReplaceOutcome done;
  EXPECT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str(), &done), FileStatus::kCannotOpen);
  EXPECT_TRUE(FailureLine(done.failure).find(": not a regular file") != std::string::npos)
      << FailureLine(done.failure);
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotARegularFile,
    ::testing::Values(
        NotAFile{"Fifo",
                 [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0644); },
                 S_IFIFO},
        NotAFile{"Directory",
                 [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0755); },
                 S_IFDIR},
        // A node of our own, so that a fault replaces nothing of the system's.
        NotAFile{"LinkToACharacterDevice",
                 [](const std::string& p, const std::string& dir) {
                   const std::string node = dir + "/null";
                   if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return -1;
                   return ::symlink("null", p.c_str());
                 },
                 S_IFCHR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, AFileThatCannotBeOpenedIsNotTakenForAMissingOne) {
  // A link to itself cannot be opened, not even by root.
  ASSERT_EQ(::symlink(kDataFileName, path().c_str()), 0);
  auto t = NewTable();
  StepFailure failure;
  EXPECT_EQ(LoadBooks(*t, PosixFileOps(), path().c_str(), &failure), FileStatus::kCannotOpen);
  EXPECT_EQ(FailureLineIfAny(failure), path() + ": open: " + std::strerror(ELOOP));
  ReplaceOutcome done;
  EXPECT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str(), &done), FileStatus::kCannotOpen);
  EXPECT_EQ(FailureLine(done.failure).find(path()), 0u) << FailureLine(done.failure);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{kDataFileName});
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kShared = 100;  // a group the user below is also in

// Runs `save` in a child process as user and group `id` (and, for an
// ordinary user, group kShared) and returns its FileStatus; the save then
// meets the file as that user would.
FileStatus SaveAs(uid_t id, const std::function<FileStatus()>& save) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {kShared};
    if (::setgroups(id == 0 ? 0 : 1, groups) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
      _exit(100);
    }
    _exit(static_cast<int>(save()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<FileStatus>(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
}

struct Owned {
  const char* name;
  uid_t owner;        // of the old file
  gid_t group;        // of the old file, and kept by every save
  mode_t mode;        // of the old file
  uid_t saver;        // who saves
  FileStatus status;  // what the save gives
  uid_t new_owner;    // of the file afterwards
};

void PrintTo(const Owned& c, std::ostream* os) { *os << c.name; }

class Ownership : public DataFileTest, public ::testing::WithParamInterface<Owned> {};

TEST_P(Ownership, AProtectedFileStaysAndTheOwnerIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play other users";
  const Owned& c = GetParam();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string old = Le32(1) + Record(B{1, "Kept", "", "", ""});
  WriteFile(path(), old);
  ASSERT_EQ(::chown(path().c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(path().c_str(), c.mode), 0);

  const std::string data = path();
  const FileStatus status = SaveAs(c.saver, [&] {
    auto t = NewTable();
    testing::AddNumbered(*t, 2);
    return SaveBooks(*t, PosixFileOps(), data.c_str());
  });
  EXPECT_EQ(status, c.status);
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.new_owner);
  EXPECT_EQ(st.st_gid, c.group);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  if (c.status == FileStatus::kSaved) {
    EXPECT_EQ(ReadFile(path()).size(), 4u + 2 * 608);
  } else {
    EXPECT_SAME_BYTES(ReadFile(path()), old);
  }
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{kDataFileName});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ownership,
    ::testing::Values(
        // A plain open would have been refused, so the rename is too.
        Owned{"ReadOnlyForItsOwner", kNobody, kNobody, 0444, kNobody, FileStatus::kCannotOpen,
              kNobody},
        Owned{"SomeoneElsesFile", 0, 0, 0644, kNobody, FileStatus::kCannotOpen, 0},
        // Root may write anything, and keeps whose it was.
        Owned{"RootSavesAProtectedFile", kNobody, kNobody, 0440, 0, FileStatus::kSaved, kNobody},
        // A group-shared file: the saver may keep the group, not the owner.
        Owned{"GroupSharedFile", 0, kShared, 0664, kNobody, FileStatus::kSaved, kNobody}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, ADirectoryThatCanBeWrittenButNotReadStillTakesTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  // The directory cannot be opened to sync it; the rename in it is then as
  // durable as the file system makes it, and the save is no failure.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0733), 0);
  const std::string data = path();
  const FileStatus status = SaveAs(kNobody, [&] {
    auto t = NewTable();
    testing::AddNumbered(*t, 1);
    return SaveBooks(*t, PosixFileOps(), data.c_str());
  });
  EXPECT_EQ(status, FileStatus::kSaved);
  EXPECT_EQ(ReadFile(path()).size(), 4u + 608);
}

TEST_F(DataFileTest, WithoutUnnamedFilesANamedTemporaryFileDoesTheSave) {
  WriteFile(path(), Le32(0));
  auto t = NewTable();
  testing::AddNumbered(*t, 3);
  testing::FaultyFiles files(testing::FileSystem{false});  // no unnamed files, as on some
  ASSERT_EQ(SaveBooks(*t, files, path().c_str()), FileStatus::kSaved);
  EXPECT_EQ(ReadFile(path()).size(), 4u + 3 * 608);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{kDataFileName});
}

// Nobody else may open the new file while its content is written: it is
// made for its owner alone, and takes the old file's owner, attributes and
// mode only once all of it is there.
TEST_F(DataFileTest, TheNewFileIsTheSaversAloneUntilItsContentIsWritten) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
    WriteFile(path(), Le32(0));
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    ASSERT_TRUE(testing::SetXattr(path(), "user.folioset.test", "kept") || errno == ENOTSUP);
    auto t = NewTable();
    testing::AddNumbered(*t, 3);
    testing::FaultyFiles files(testing::FileSystem{unnamed});  // records what the save asks
    ASSERT_EQ(SaveBooks(*t, files, path().c_str()), FileStatus::kSaved);
    ASSERT_FALSE(files.log().empty());
    EXPECT_EQ(files.log().front(), "create " + std::to_string(0600));
    for (const std::string& c : files.log()) {
      if (c.rfind("create ", 0) == 0) {
        EXPECT_EQ(c, "create " + std::to_string(0600));
      }
    }
    const auto last_write = std::find(files.log().rbegin(), files.log().rend(), "write");
    for (auto c = files.log().rbegin(); c != files.log().rend(); ++c) {
      if (*c == "fchmod" || *c == "fchown" || *c == "setxattr") {
        EXPECT_LT(c, last_write) << *c << " before the content was written";
      }
    }
    struct stat st;
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// Any name the system takes for the data file must save, even where the
// temporary name beside it would be longer than a directory entry allows.
TEST_F(DataFileTest, ALongFileNameSaves) {
  for (const std::size_t length : {242u, 250u, 255u}) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (unnamed ? " bytes, unnamed" : " bytes, named"));
      const std::string name = dir_.File(std::string(length, 'n'));
      WriteFile(name, Le32(0));
      auto t = NewTable();
      testing::AddNumbered(*t, 2);
      testing::FaultyFiles files(testing::FileSystem{unnamed});  // records what the save asks
      ReplaceOutcome done;
      EXPECT_EQ(SaveBooks(*t, files, name.c_str(), &done), FileStatus::kSaved)
          << FailureLine(done.failure);
      EXPECT_EQ(ReadFile(name).size(), 4u + 2 * 608);
      EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{std::string(length, 'n')});
      ::unlink(name.c_str());
    }
  }
}

std::unique_ptr<BookTable> Titled(const std::vector<std::string>& titles);
std::string Saved(const BookTable& t);

struct SharedLinkCase {
  const char* name;
  uid_t link_owner;
  mode_t dir_mode;
  bool followed;
};

void PrintTo(const SharedLinkCase& c, std::ostream* os) { *os << c.name; }

class LinkInASharedDirectory : public ::testing::TestWithParam<SharedLinkCase> {};

// The data file as a link in a directory open to all, such as /tmp: the
// save follows it only where the kernel would have (fs.protected_symlinks),
// so another user's link cannot aim a save at the user's own files, and a
// load or a check only where the save would, so that it cannot make them
// show or export the user's private list either. Played as root, whom the
// kernel's rule binds as well.
TEST_P(LinkInASharedDirectory, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const SharedLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  TempDir dir;
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), c.dir_mode), 0);
  // The user's own private list, which the link leads to.
  const std::string todo = dir.File("private.dat");
  const std::string kept = Saved(*Titled({"Mine", "Private"}));
  WriteFile(todo, kept);
  const std::string data = shared + "/" + kDataFileName;
  ASSERT_EQ(::symlink(todo.c_str(), data.c_str()), 0);
  ASSERT_EQ(::lchown(data.c_str(), c.link_owner, c.link_owner), 0);
  // Read through it only where a save would write through it, whatever
  // fs.protected_symlinks says: a list shown or exported is read.
  const std::string refused =
      data + ": another user's link in a sticky world-writable directory, not followed";
  auto read = NewTable();
  StepFailure failure;
  const FileStatus loaded = LoadBooks(*read, PosixFileOps(), data.c_str(), &failure);
  FileCheck check;
  StepFailure check_failure;
  const bool checked = CheckBooks(PosixFileOps(), data.c_str(), check, &check_failure);
  if (c.followed) {
    EXPECT_EQ(loaded, FileStatus::kLoaded) << FailureLineIfAny(failure);
    EXPECT_EQ(read->Count(), 2);
    EXPECT_TRUE(checked) << FailureLineIfAny(check_failure);
  } else {
    EXPECT_EQ(loaded, FileStatus::kCannotOpen);
    EXPECT_EQ(FailureLineIfAny(failure), refused);
    EXPECT_EQ(read->Count(), 0);
    EXPECT_FALSE(checked);
    EXPECT_EQ(FailureLineIfAny(check_failure), refused);
  }
  auto table = NewTable();
  testing::AddNumbered(*table, 2);
  ReplaceOutcome done;
  const FileStatus status = SaveBooks(*table, PosixFileOps(), data.c_str(), &done);
  if (c.followed) {
    EXPECT_EQ(status, FileStatus::kSaved);
    EXPECT_EQ(ReadFile(todo).size(), 4u + 2 * sizeof(Book));
    return;
  }
  EXPECT_EQ(status, FileStatus::kCannotOpen);
  EXPECT_EQ(FailureLine(done.failure), refused);
  EXPECT_SAME_BYTES(ReadFile(todo), kept);
  EXPECT_EQ(ListDir(shared), std::vector<std::string>{kDataFileName});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkInASharedDirectory,
    ::testing::Values(SharedLinkCase{"AnotherUsersInASticky1777", 65533, 01777, false},
                      SharedLinkCase{"TheUsersOwnInASticky1777", 0, 01777, true},
                      SharedLinkCase{"AnotherUsersInAStickyDirectoryNotOpenToAll", 65533, 01755,
                                     true},
                      SharedLinkCase{"AnotherUsersInA0777NotSticky", 65533, 0777, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, SaveKeepsASymbolicLinkAndThePermissionBits) {
  ASSERT_EQ(::mkdir(dir_.File("real").c_str(), 0755), 0);
  const std::string target = dir_.File("real/books.dat");
  WriteFile(target, Le32(0));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/books.dat", path().c_str()), 0);

  auto t = NewTable();
  testing::AddNumbered(*t, 2);
  ASSERT_EQ(SaveBooks(*t, PosixFileOps(), path().c_str()), FileStatus::kSaved);

  struct stat st;
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(target).size(), 4u + 2 * 608);
  EXPECT_EQ(ListDir(dir_.File("real")), std::vector<std::string>{"books.dat"});
}

TEST_F(DataFileTest, NewFileGetsTheUsualModeLessUmask) {
  const mode_t old = ::umask(027);
  auto t = NewTable();
  const FileStatus status = SaveBooks(*t, PosixFileOps(), path().c_str());
  ::umask(old);
  ASSERT_EQ(status, FileStatus::kSaved);
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A new data file gets what any new file there would: the mode less the
// umask, or, where the directory has a default ACL, that ACL whole. The
// save asks for no mode of its own: whether the kernel gives a file made
// unnamed (O_TMPFILE), or named, the same as a plain create is what this
// says.
TEST_F(DataFileTest, ANewFileGetsWhatAPlainCreateGives) {
  const std::string acl = testing::AclBytes({{testing::kUserObj, 7},
                                             {testing::kUser, 6, 65534},
                                             {testing::kGroupObj, 5},
                                             {testing::kMask, 7},
                                             {testing::kOther, 5}});
  for (const bool default_acl : {false, true}) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(default_acl ? "a default ACL" : "no default ACL");
      SCOPED_TRACE(unnamed ? "made unnamed" : "made named");
      if (default_acl && !testing::SetXattr(dir_.path(), testing::kDefaultAcl, acl)) {
        GTEST_SKIP() << "no ACLs under /tmp: " << std::strerror(errno);
      }
      const mode_t old_mask = ::umask(027);
      const int fd = ::open(dir_.File("plain").c_str(), O_WRONLY | O_CREAT, 0666);
      auto t = NewTable();
      testing::FaultyFiles files(testing::FileSystem{unnamed});
      const FileStatus status = SaveBooks(*t, files, path().c_str());
      ::umask(old_mask);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ASSERT_EQ(status, FileStatus::kSaved);
      struct stat plain, saved;
      ASSERT_EQ(::stat(dir_.File("plain").c_str(), &plain), 0);
      ASSERT_EQ(::stat(path().c_str(), &saved), 0);
      EXPECT_EQ(saved.st_mode & 07777, plain.st_mode & 07777);
      EXPECT_EQ(testing::Xattrs(path()), testing::Xattrs(dir_.File("plain")));
      ::unlink(path().c_str());
      ::unlink(dir_.File("plain").c_str());
    }
  }
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// ---- Another program's version of the file ----

// The real file system, with a directory that may refuse what a save asks
// of it (FileSystem's switches).
using Directory = testing::FaultyFiles;

std::unique_ptr<BookTable> Titled(const std::vector<std::string>& titles) {
  auto t = NewTable();
  for (const std::string& title : titles) {
    t->FreeSlots()[0] = MakeBook(0, title);
    t->Append(1);
  }
  return t;
}

std::string Saved(const BookTable& t) {
  TempDir scratch;
  const std::string path = scratch.File("f");
  EXPECT_EQ(SaveBooks(t, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  return ReadFile(path);
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// How another program changes the file while this run holds it.
enum class Other {
  kSavesByRename,    // folioset or a companion: a new file renamed over it
  kRewritesInPlace,  // the same length written over it, as a save in place does
  kMakesIt,          // the file appears where this run found none
  kLeavesIt,         // nobody else touches it
};

struct ConflictCase {
  const char* name;
  Other other;
  std::function<void(Directory&)> directory;
  bool name_taken;  // FOLIOSET.dat.conflict is there already
  // What the save keeps: "" for nothing, else the name beside the file; one
  // ending in '-' is followed by sixteen hex digits nobody can foresee.
  const char* kept;
  // Where the other version cannot be kept, it is left in place and the save
  // fails: "" where it does not come to that, "-" where this run's content
  // cannot be kept either, else the name (as for `kept`) it is kept under.
  const char* own = "";
};

// The name kept beside `path` with `suffix`, matched as ConflictCase says.
void ExpectKeptName(const std::string& name, const std::string& path, const std::string& suffix) {
  if (suffix.empty() || suffix.back() != '-') {
    EXPECT_EQ(name, path + suffix);
    return;
  }
  ASSERT_EQ(name.size(), path.size() + suffix.size() + 16) << name;
  EXPECT_EQ(name.substr(0, path.size() + suffix.size()), path + suffix);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", path.size() + suffix.size()),
            std::string::npos)
      << name;
}

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class AnotherProgramsVersion : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(AnotherProgramsVersion, IsKeptBesideTheFileBeforeTheSave) {
  const ConflictCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  const std::string conflict_path = path + ".conflict";
  const auto start = Titled({"Both"});
  if (c.other != Other::kMakesIt) WriteFile(path, Saved(*start));
  if (c.name_taken) WriteFile(conflict_path, "someone's own");

  // This run reads the file (or finds none), as folioset does at its start.
  auto mine = NewTable();
  FileIdentity identity;
  ASSERT_EQ(LoadBooks(*mine, PosixFileOps(), path.c_str(), nullptr, nullptr, &identity),
            c.other == Other::kMakesIt ? FileStatus::kNotOnDisk : FileStatus::kLoaded);
  mine->FreeSlots()[0] = MakeBook(0, "Mine");
  mine->Append(1);

  // Then another program saves its own books.
  auto theirs = Titled({"Both", "Theirs"});
  const std::string their_bytes = Saved(*theirs);
  switch (c.other) {
    case Other::kSavesByRename:
    case Other::kMakesIt:
      ASSERT_EQ(SaveBooks(*theirs, PosixFileOps(), path.c_str()), FileStatus::kSaved);
      break;
    case Other::kRewritesInPlace: {
      // One title changed, the length the same: within the clock's grain
      // only the change time may tell.
      auto same_length = Titled({"Thar"});
      const std::string bytes = Saved(*same_length);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
      break;
    }
    case Other::kLeavesIt:
      break;
  }
  const std::string other_version = ReadFile(path);
  const ino_t other_inode = Inode(path);

  Directory files;
  c.directory(files);
  ReplaceOutcome done;
  if (*c.own != '\0') {
    // That version stays where it is, whole; the save fails and says why.
    EXPECT_EQ(SaveBooks(*mine, files, path.c_str(), &done, &identity), FileStatus::kWriteDataError);
    const Conflict& conflict = done.conflict;
    EXPECT_TRUE(conflict.found);
    EXPECT_EQ(conflict.left, Conflict::Left::kNotKept);
    EXPECT_TRUE(conflict.kept.empty()) << conflict.kept;
    EXPECT_TRUE(conflict.not_kept.happened());
    EXPECT_SAME_BYTES(ReadFile(path), other_version);
    EXPECT_EQ(Inode(path), other_inode);
    std::vector<std::string> names = {kDataFileName};
    if (std::string(c.own) == "-") {
      EXPECT_EQ(conflict.own, "");
      EXPECT_TRUE(conflict.own_not_kept.happened());
    } else {
      ExpectKeptName(conflict.own, path, c.own);
      EXPECT_SAME_BYTES(ReadFile(conflict.own), Saved(*mine));
      names.push_back(conflict.own.substr(dir.path().size() + 1));
    }
    EXPECT_EQ(ListDir(dir.path()), names);
    return;
  }
  ASSERT_EQ(SaveBooks(*mine, files, path.c_str(), &done, &identity), FileStatus::kSaved)
      << FailureLine(done.failure);
  const Conflict& conflict = done.conflict;
  EXPECT_SAME_BYTES(ReadFile(path), Saved(*mine));
  if (c.name_taken) {
    EXPECT_EQ(ReadFile(conflict_path), "someone's own");
  }
  if (*c.kept == '\0') {
    EXPECT_FALSE(conflict.found && !conflict.kept.empty()) << conflict.kept;
  } else {
    EXPECT_TRUE(conflict.found);
    EXPECT_EQ(conflict.appeared, c.other == Other::kMakesIt);
    ExpectKeptName(conflict.kept, path, c.kept);
    EXPECT_SAME_BYTES(ReadFile(conflict.kept), other_version);
    // A copy of its own, never a link: a save in place would change a link
    // with the file.
    EXPECT_NE(Inode(conflict.kept), other_inode);
  }

  // The run's own save is now the version it knows: the next one keeps
  // nothing.
  ReplaceOutcome again;
  ASSERT_EQ(SaveBooks(*mine, files, path.c_str(), &again, &identity), FileStatus::kSaved);
  EXPECT_FALSE(again.conflict.found);
  std::vector<std::string> names = {kDataFileName};
  if (c.name_taken) names.push_back(std::string(kDataFileName) + ".conflict");
  if (*c.kept != '\0') names.push_back(conflict.kept.substr(dir.path().size() + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListDir(dir.path()), names);
}

// A program that takes no lock saves while this save keeps the version it
// found (between the check and the rename): the file is checked again right
// before the rename, and that version is kept too.
TEST(AnotherProgramsVersion, SavedWhileTheFirstIsKeptIsKeptToo) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, Saved(*Titled({"Both"})));
  auto mine = NewTable();
  FileIdentity identity;
  ASSERT_EQ(LoadBooks(*mine, PosixFileOps(), path.c_str(), nullptr, nullptr, &identity),
            FileStatus::kLoaded);
  mine->FreeSlots()[0] = MakeBook(0, "Mine");
  mine->Append(1);
  const std::string first = Saved(*Titled({"Both", "First"}));
  const std::string second = Saved(*Titled({"Both", "Second"}));
  WriteFile(path, first);  // in place, as another program's save in place

  Directory files;
  files.fs().locks = false;
  // The first directory sync is the one after the first version is kept:
  // another program renames its own over the file then.
  bool synced = false;
  files.Before("syncdir", [&] {
    if (synced) return 0;
    synced = true;
    const std::string theirs = dir.File("theirs");
    WriteFile(theirs, second);
    EXPECT_EQ(::rename(theirs.c_str(), path.c_str()), 0);
    return 0;
  });
  ReplaceOutcome done;
  ASSERT_EQ(SaveBooks(*mine, files, path.c_str(), &done, &identity), FileStatus::kSaved)
      << FailureLine(done.failure);
  EXPECT_SAME_BYTES(ReadFile(path), Saved(*mine));
  ASSERT_TRUE(done.conflict.found);
  EXPECT_SAME_BYTES(ReadFile(done.conflict.kept), first);
  ASSERT_EQ(done.conflict.later.size(), 1u);
  EXPECT_SAME_BYTES(ReadFile(done.conflict.later[0]), second);
}

const auto kUsual = [](Directory&) {};
const auto kInPlace = [](Directory& d) { d.fs().access_error = EACCES; };

INSTANTIATE_TEST_SUITE_P(
    Cases, AnotherProgramsVersion,
    ::testing::Values(
        ConflictCase{"NobodyElse", Other::kLeavesIt, kUsual, false, ""},
        ConflictCase{"NobodyElseInPlace", Other::kLeavesIt, kInPlace, false, ""},
        ConflictCase{"ASaveByRename", Other::kSavesByRename, kUsual, false, ".conflict"},
        ConflictCase{"ARewriteOfTheSameLength", Other::kRewritesInPlace, kUsual, false,
                     ".conflict"},
        ConflictCase{"AFileWhereThereWasNone", Other::kMakesIt, kUsual, false, ".conflict"},
        ConflictCase{"ASaveWhereTheNameIsTaken", Other::kSavesByRename, kUsual, true, ".conflict-"},
        // No link where the system allows none (protected hard links, no
        // /proc): a copy.
        ConflictCase{"ASaveWhereNoLinkCanBeMade", Other::kSavesByRename,
                     [](Directory& d) { d.fs().links = false; }, false, ".conflict"},
        ConflictCase{"ASaveBeforeASaveInPlace", Other::kSavesByRename, kInPlace, false,
                     ".conflict"},
        // The rename refused only when tried (a mount point the rule could
        // not see): the version kept before it stays the one kept, once.
        ConflictCase{"ASaveBeforeARenameRefused", Other::kSavesByRename,
                     [](Directory& d) { d.Fail("rename", EBUSY); }, false, ".conflict"},
        ConflictCase{"ARewriteBeforeASaveInPlace", Other::kRewritesInPlace, kInPlace, false,
                     ".conflict"},
        // Where no version can be kept at all, the other is left in place
        // and this run's own content kept beside it instead...
        ConflictCase{"ASaveWhereNeitherLinkNorCopyCanBeMade", Other::kSavesByRename,
                     [](Directory& d) {
                       d.fs().links = false;
                       d.fs().files_taken = 1;  // the save's own new file, and no copy
                     },
                     false, "", ".mine-"},
        ConflictCase{"ARewriteWhereNeitherLinkNorCopyCanBeMade", Other::kRewritesInPlace,
                     [](Directory& d) {
                       d.fs().links = false;
                       d.fs().files_taken = 1;
                     },
                     false, "", ".mine-"},
        // ...and where the directory takes no file at all, neither can be:
        // the save fails and leaves the file as the other program saved it.
        ConflictCase{"ASaveInADirectoryThatTakesNoFile", Other::kSavesByRename,
                     [](Directory& d) { d.fs().create_error = EACCES; }, false, "", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program that holds the file's own lock for the whole wait is
// writing it in place (one killed lets go of it): a save in place does not
// write over it, and keeps its books beside it; a repair does not put the
// books it read back over it; a load reads all the same, and says what it
// finds.
TEST(AFileLockedForAWholeWait, IsNeitherWrittenInPlaceNorRepaired) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto old_books = Titled({"One", "Two"});
  ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  // The directory says it may not be written: the save goes in place. The
  // waits are FaultyFiles' short ones.
  Directory files;
  files.fs().access_error = EACCES;
  auto loaded = NewTable();
  FileIdentity identity;
  ASSERT_EQ(LoadBooks(*loaded, files, path.c_str(), nullptr, nullptr, &identity),
            FileStatus::kLoaded);
  auto mine = Titled({"One", "Two", "Three"});
  ReplaceOutcome done;
  EXPECT_NE(SaveBooks(*mine, files, path.c_str(), &done, &identity), FileStatus::kSaved);
  EXPECT_SAME_BYTES(ReadFile(path), old);
  EXPECT_FALSE(done.torn);
  EXPECT_EQ(done.conflict.left, Conflict::Left::kNotKept);
  EXPECT_EQ(done.conflict.not_kept.step, Step::kBeingWrittenInPlace);
  ExpectKeptName(done.conflict.own, path, ".mine-");
  EXPECT_SAME_BYTES(ReadFile(done.conflict.own), Saved(*mine));

  auto repaired = NewTable();
  Repair repair;
  StepFailure failure;
  EXPECT_FALSE(RepairBooks(*repaired, files, path.c_str(), repair, &failure));
  EXPECT_EQ(FailureLineIfAny(failure),
            path + ": being written in place by another program, which held it for the whole wait");
  EXPECT_TRUE(repair.kept.empty());
  EXPECT_SAME_BYTES(ReadFile(path), old);
  ::close(holder);
}

// The same, where the save learns only at the rename that it must go in
// place (a rename refused across mounts): the new file it made is gone by
// then, so the books it keeps are a file of their own, there on disk.
TEST(AFileLockedForAWholeWait, KeepsTheBooksOfASaveWhoseRenameWasRefused) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    auto old_books = Titled({"One", "Two"});
    ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
    const std::string old = ReadFile(path);
    Directory files;
    files.fs().unnamed_files = unnamed;
    files.Fail("rename", EXDEV);
    auto loaded = NewTable();
    FileIdentity identity;
    ASSERT_EQ(LoadBooks(*loaded, files, path.c_str(), nullptr, nullptr, &identity),
              FileStatus::kLoaded);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    auto mine = Titled({"One", "Two", "Three"});
    ReplaceOutcome done;
    EXPECT_NE(SaveBooks(*mine, files, path.c_str(), &done, &identity), FileStatus::kSaved);
    ::close(holder);
    EXPECT_SAME_BYTES(ReadFile(path), old);
    ExpectKeptName(done.conflict.own, path, ".mine-");
    EXPECT_SAME_BYTES(ReadFile(done.conflict.own), Saved(*mine));
  }
}

// A file with bytes after its last record is judged by its bytes too: a
// change of its metadata alone while the run holds it is no other version.
TEST(AFileWithBytesAfterItsRecords, ChangedInItsMetadataAloneKeepsNoVersion) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, Saved(*Titled({"One", "Two"})) + "bytes after");
  auto loaded = NewTable();
  FileIdentity identity;
  ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str(), nullptr, nullptr, &identity),
            FileStatus::kLoaded);
  EXPECT_TRUE(identity.has_digest);
  ::usleep(20000);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ReplaceOutcome done;
  EXPECT_EQ(SaveBooks(*loaded, PosixFileOps(), path.c_str(), &done, &identity), FileStatus::kSaved);
  EXPECT_FALSE(done.conflict.found) << done.conflict.kept;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
}

// Another program (or another user's link swapped back and forth) puts the
// same version in the file's place before every save of a run: it is kept
// once, and each later save names that copy rather than make another.
TEST(AnotherProgramsVersion, TheSameBytesAreKeptOnce) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  const std::string theirs = Saved(*Titled({"Theirs"}));
  ASSERT_EQ(SaveBooks(*Titled({"Mine"}), PosixFileOps(), path.c_str()), FileStatus::kSaved);
  auto mine = NewTable();
  FileIdentity identity;
  ASSERT_EQ(LoadBooks(*mine, PosixFileOps(), path.c_str(), nullptr, nullptr, &identity),
            FileStatus::kLoaded);
  std::string first;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("save " + std::to_string(round + 1));
    WriteFile(dir.File("theirs.tmp"), theirs);
    ASSERT_EQ(::rename(dir.File("theirs.tmp").c_str(), path.c_str()), 0);
    mine->FreeSlots()[0] = MakeBook(0, "Typed " + std::to_string(round));
    mine->Append(1);
    ReplaceOutcome done;
    ASSERT_EQ(SaveBooks(*mine, PosixFileOps(), path.c_str(), &done, &identity), FileStatus::kSaved);
    EXPECT_TRUE(done.conflict.found);
    if (round == 0) first = done.conflict.kept;
    EXPECT_EQ(done.conflict.kept, first);
    EXPECT_SAME_BYTES(ReadFile(first), theirs);
  }
  EXPECT_EQ(ListDir(dir.path()).size(), 2u);
  // Changed since it was kept, even at its size, it is no copy of that
  // version any more: the next one is kept anew, once, and that copy is
  // named by the saves after it.
  std::string edited = theirs;
  edited[8] = 'X';
  WriteFile(first, edited);
  std::string again;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("after the edit, save " + std::to_string(round + 1));
    WriteFile(dir.File("theirs.tmp"), theirs);
    ASSERT_EQ(::rename(dir.File("theirs.tmp").c_str(), path.c_str()), 0);
    ReplaceOutcome done;
    ASSERT_EQ(SaveBooks(*mine, PosixFileOps(), path.c_str(), &done, &identity), FileStatus::kSaved);
    EXPECT_NE(done.conflict.kept, first);
    if (round == 0) again = done.conflict.kept;
    EXPECT_EQ(done.conflict.kept, again);
    EXPECT_SAME_BYTES(ReadFile(again), theirs);
  }
  EXPECT_SAME_BYTES(ReadFile(first), edited);
  EXPECT_EQ(ListDir(dir.path()).size(), 3u);
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// Another process holds the lock on the data file's directory for good:
// the save waits its while for it (here a tenth of a second, in the program
// 5 seconds), then goes on without it, says so, and saves; a save with the
// lock free waits for nothing and says nothing of it.
TEST(SaveLockInProcess, HeldByAnotherIsWaitedForOnlyAWhile) {
  testing::TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto table = testing::NewTable();
  testing::AddNumbered(*table, 2);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by another" : "free");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (held) {
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    FileIdentity identity;
    testing::FaultyFiles files;
    ReplaceOutcome done;
    EXPECT_EQ(SaveBooks(*table, files, path.c_str(), &done, &identity), FileStatus::kSaved);
    ::close(fd);
    EXPECT_EQ(done.lock_waited_out, held);
    EXPECT_EQ(testing::ReadFile(path).size(), 4u + 2 * 608);
    // The second save knows the version the first wrote: nothing to keep.
    EXPECT_EQ(SaveBooks(*table, files, path.c_str(), &done, &identity), FileStatus::kSaved);
    EXPECT_FALSE(done.conflict.found);
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace folioset
