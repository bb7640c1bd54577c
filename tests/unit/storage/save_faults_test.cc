// The save and the load under faults of the real file system: every step
// made to fail in turn, refusals the save must take in its stride, no room,
// short and interrupted transfers, and a kill at every write of a save in
// place. The old file must survive each failure whole, with no temporary
// file left, and the outcome must say what happened. (What users then read
// is tested with the menu, in console.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dialogue.h"
#include "fail_nth.h"
#include "forwarding_file_ops.h"
#include "same_bytes.h"
#include "save_steps.h"
#include "storage/check_file.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using testing::FailNth;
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
    FailNth ops(n, f.error, f.dir);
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
    EXPECT_EQ(done.failure.step, step.said);
    EXPECT_EQ(done.failure.error, f.error);
    EXPECT_EQ(done.torn, step.torn);
  }
  EXPECT_EQ(static_cast<std::size_t>(n - 1), steps.size()) << "steps that could fail";
}

INSTANTIATE_TEST_SUITE_P(Cases, EachSaveStepFails, ::testing::ValuesIn(testing::kSaveFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures the save must take in its stride, or tell apart from one another.
// Each changes one operation of the real file system, every time it runs.
class Changed : public testing::ForwardingFileOps {
 public:
  int rename_error = 0;      // the rename fails so
  int sync_dir_error = 0;    // syncing the directory fails so
  int write_error = 0;       // the second write (the records) fails so
  int close_error = 0;       // every close fails so, after releasing the descriptor
  std::size_t name_max = 0;  // where not 0, longer names are refused, as on some file systems
  bool unnamed_files = true;

  int Open(const char* p, int f, mode_t m) override {
    if (!unnamed_files && (f & O_TMPFILE) == O_TMPFILE) return Fail(EOPNOTSUPP);
    if ((f & O_CREAT) != 0 && TooLong(p)) return Fail(ENAMETOOLONG);
    return real_.Open(p, f, m);
  }
  int LinkOpenFile(int fd, const char* to) override {
    return TooLong(to) ? Fail(ENAMETOOLONG) : real_.LinkOpenFile(fd, to);
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    if (write_error != 0 && ++writes_ == 2) return Fail(write_error);
    return real_.Write(fd, b, n);
  }
  int Close(int fd) override {
    const int rc = real_.Close(fd);
    return close_error != 0 ? Fail(close_error) : rc;
  }
  int Rename(const char* a, const char* b) override {
    return rename_error != 0 ? Fail(rename_error) : real_.Rename(a, b);
  }
  int SyncDir(const char* d) override {
    return sync_dir_error != 0 ? Fail(sync_dir_error) : real_.SyncDir(d);
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  bool TooLong(const std::string& path) const {
    return name_max != 0 && path.size() - path.rfind('/') - 1 > name_max;
  }
  int writes_ = 0;
};

// Whether all of `text` matches the extended regular expression `pattern`.
bool Matches(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (::regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matches = ::regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&re);
  return matches;
}

struct Case {
  const char* name;
  std::function<void(Changed&)> change;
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
    Changed files;
    files.unnamed_files = unnamed;
    c.change(files);
    FileStatus status;
    const ReplaceOutcome done = SaveFacts(*table, files, path, status);
    EXPECT_EQ(status, c.status);
    EXPECT_SAME_BYTES(ReadFile(path), c.left == Left::kNew ? fresh : old);
    const std::string told = status != FileStatus::kSaved           ? done.failure.Line()
                             : done.in_place != InPlaceCause::kNone ? done.refusal.Line()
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
        Case{"ADirectoryThatCannotBeSynced", [](Changed& f) { f.sync_dir_error = EINVAL; },
             FileStatus::kSaved, "", Left::kNew},
        Case{"ADirectoryThatCannotBeOpened", [](Changed& f) { f.sync_dir_error = EACCES; },
             FileStatus::kSaved, "", Left::kNew},
        // Two failures in one save, as on a full network file system: the
        // first is the one reported, and the new file never took the old
        // one's place.
        Case{"AWriteAndThenTheCloseFail",
             [](Changed& f) {
               f.write_error = ENOSPC;
               f.close_error = EIO;
             },
             FileStatus::kWriteDataError,
             "/FOLIOSET\\.dat\\.tmp[0-9]+-0: write: No space left on device", Left::kOld},
        // A rename that cannot replace the file (a mount point, another
        // user's file in a sticky directory): the file is written in place,
        // and the outcome says so and why.
        Case{"ARenameOntoAMountPoint", [](Changed& f) { f.rename_error = EBUSY; },
             FileStatus::kSaved, "/FOLIOSET\\.dat: rename: Device or resource busy", Left::kNew,
             false, InPlaceCause::kRenameRefused},
        Case{"ARenameInAStickyDirectory", [](Changed& f) { f.rename_error = EPERM; },
             FileStatus::kSaved, "/FOLIOSET\\.dat: rename: Operation not permitted", Left::kNew,
             false, InPlaceCause::kRenameRefused},
        // Directory entries shorter than usual: the new file's name is cut
        // to fit.
        Case{"ADirectoryOfShortNames", [](Changed& f) { f.name_max = 20; }, FileStatus::kSaved, "",
             Left::kNew},
        Case{"ATemporaryNameAlreadyTaken", [](Changed&) {}, FileStatus::kSaved, "", Left::kNew,
             true},
        // A rename that fails for another reason is a failure.
        Case{"ARenameThatFails", [](Changed& f) { f.rename_error = EIO; },
             FileStatus::kWriteDataError,
             "/FOLIOSET\\.dat\\.tmp[0-9]+-0: rename: Input/output error", Left::kOld}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system without fallocate (EOPNOTSUPP), as many FUSE and network
// file systems are, in a directory that takes no new file: the save goes in
// place, and writing the records past the old end first is what makes room
// before an old byte changes, so a full disk cannot tear the file.
class NoFallocate : public testing::ForwardingFileOps {
 public:
  int Open(const char* p, int f, mode_t m) override {
    if ((f & O_TMPFILE) == O_TMPFILE || (f & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return real_.Open(p, f, m);
  }
  int Allocate(int, off_t) override {
    errno = EOPNOTSUPP;
    return -1;
  }
};

// While it lives, no file of this process may grow past `bytes`, and a write
// that would fails with EFBIG, as on a disk with no more room.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const struct rlimit limit = {std::min(bytes, saved_.rlim_max), saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    std::signal(SIGXFSZ, handler_);
    ::setrlimit(RLIMIT_FSIZE, &saved_);
  }

 private:
  struct rlimit saved_;
  void (*handler_)(int);
};

TEST(WithoutFallocate, RoomIsStillMadeBeforeASaveInPlaceChangesAByte) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  // Six books fill most of a page; a seventh needs another.
  auto old_table = NewTable();
  testing::AddNumbered(*old_table, 6);
  ASSERT_EQ(SaveBooks(*old_table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  auto table = NewTable();
  testing::AddNumbered(*table, 7);
  ASSERT_EQ(SaveBooks(*table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string fresh = ReadFile(path);
  const struct {
    const char* name;
    rlim_t room;  // bytes the file may grow to; 0 for no limit
    FileStatus status;
  } cases[] = {{"NoRoomAtAll", old.size(), FileStatus::kWriteDataError},
               {"RoomForPartOfIt", 4096, FileStatus::kWriteDataError},
               {"RoomForAllOfIt", 0, FileStatus::kSaved}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, old);
    NoFallocate files;
    FileStatus status;
    ReplaceOutcome done;
    if (c.room > 0) {
      const FileSizeLimit limit(c.room);
      done = SaveFacts(*table, files, path, status);
    } else {
      done = SaveFacts(*table, files, path, status);
    }
    EXPECT_EQ(status, c.status) << done.failure.Line();
    EXPECT_NE(done.in_place, InPlaceCause::kNone);
    if (c.status == FileStatus::kSaved) {
      EXPECT_SAME_BYTES(ReadFile(path), fresh);
    } else {
      EXPECT_SAME_BYTES(ReadFile(path), old);
      EXPECT_EQ(done.failure.Line(), path + ": write: File too large");
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
  }
}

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
      FailNth ops(n, error);
      auto t = NewTable();
      std::string reason;
      const FileStatus status = LoadBooks(*t, ops, path.c_str(), &reason);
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
      EXPECT_EQ(reason, path + ": " + step.said + ": " + std::strerror(error));
    }
    EXPECT_EQ(static_cast<std::size_t>(n - 1), steps.size()) << "steps that could fail";
  }
}

// Reads and writes that are interrupted or do only part of the work, as
// signals and pipes and some file systems make them. `pattern` decides each
// call: 'i' interrupted (EINTR), 's' short (a few bytes), 'f' full, '0' no
// progress at all. The pattern repeats.
class Fickle : public testing::ForwardingFileOps {
 public:
  explicit Fickle(std::string pattern) : pattern_(std::move(pattern)) {}
  ssize_t Read(int fd, void* b, std::size_t n) override {
    return Next(n, [&](std::size_t k) { return real_.Read(fd, b, k); });
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    return Next(n, [&](std::size_t k) { return real_.Write(fd, b, k); });
  }

 private:
  template <typename Run>
  ssize_t Next(std::size_t n, Run run) {
    const char kind = pattern_[calls_++ % pattern_.size()];
    if (kind == 'i') {
      errno = EINTR;
      return -1;
    }
    if (kind == '0') return 0;
    if (kind == 's' && n > 1) n = 1 + calls_ % (n < 700 ? n - 1 : 700);
    return run(n);
  }

  std::string pattern_;
  std::size_t calls_ = 0;
};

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
    Fickle writes(pattern == std::string("i") ? std::string(99, 'i') + "f" : pattern);
    ASSERT_EQ(SaveBooks(*table, writes, path.c_str()), FileStatus::kSaved);
    EXPECT_SAME_BYTES(ReadFile(path), expected);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});

    Fickle reads(pattern == std::string("i") ? std::string(99, 'i') + "f" : pattern);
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
  Fickle stuck("0");
  EXPECT_EQ(SaveBooks(*table, stuck, path.c_str()), FileStatus::kWriteCountError);
  Fickle stuck_later("f0");
  EXPECT_EQ(SaveBooks(*table, stuck_later, path.c_str()), FileStatus::kWriteDataError);
  EXPECT_SAME_BYTES(ReadFile(path), old);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// ---- A save in place killed at each of its writes ----

struct Killed {};

// The real file operations in a directory that takes no new file, so that
// every save goes in place; the `kill_at`-th call that changes a file (from
// 1) never lands: the process is taken to have died just before it. The
// descriptors it left open are closed afterwards.
class KillAtWrite : public testing::ForwardingFileOps {
 public:
  KillAtWrite(int kill_at, bool fallocate) : kill_at_(kill_at), fallocate_(fallocate) {}

  int Access(const char*, int) override {
    errno = EACCES;
    return -1;
  }
  int Open(const char* p, int f, mode_t m) override {
    if ((f & O_TMPFILE) == O_TMPFILE || (f & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    const int fd = real_.Open(p, f, m);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  int Close(int fd) override {
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    return real_.Close(fd);
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    Change();
    return real_.Write(fd, b, n);
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    Change();
    return real_.Pwrite(fd, b, n, at);
  }
  int Ftruncate(int fd, off_t n) override {
    Change();
    return real_.Ftruncate(fd, n);
  }
  int Allocate(int fd, off_t n) override {
    if (!fallocate_) {
      errno = EOPNOTSUPP;
      return -1;
    }
    Change();
    return real_.Allocate(fd, n);
  }
  void CloseLeft() {
    for (const int fd : open_) real_.Close(fd);
    open_.clear();
  }

 private:
  void Change() {
    if (++changes_ == kill_at_) throw Killed{};
  }
  int kill_at_;
  bool fallocate_;  // without it (FUSE, NFSv3), the writes alone make room
  int changes_ = 0;
  std::vector<int> open_;
};

// A book as someone entered it: its texts and numbers, whatever place it
// has now.
std::string Entered(const Book& b) {
  Book copy = b;
  copy.number = 0;
  return std::string(reinterpret_cast<const char*>(&copy), sizeof copy);
}

bool SameBooks(const BookTable& a, const BookTable& b) {
  return a.Count() == b.Count() &&
         std::memcmp(a.Data(), b.Data(), sizeof(Book) * static_cast<std::size_t>(a.Count())) == 0;
}

struct Change {
  const char* name;
  int books;                               // in the old file
  std::function<void(BookTable&)> change;  // what the run did before it saved
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class KilledInPlace : public ::testing::TestWithParam<Change> {};

// Killed at any write, a save in place leaves the old file, the new one, or
// one that folioset refuses and folioset-check --repair turns into books
// someone entered: none blank, and none lost that both saves hold. A book
// may be there twice, in neighbouring places, where the kill came between
// the write of its new place and that of its old one: a book doubled can be
// deleted, a book lost cannot be typed back.
TEST_P(KilledInPlace, LosesNoBookAndMakesNoneUp) {
  const Change& c = GetParam();
  auto old_books = NewTable();
  testing::AddNumbered(*old_books, c.books);
  auto new_books = NewTable();
  testing::AddNumbered(*new_books, c.books);
  c.change(*new_books);
  std::vector<std::string> entered, in_both;
  for (const BookTable* t : {old_books.get(), new_books.get()}) {
    for (int p = 1; p <= t->Count(); ++p) entered.push_back(Entered(t->At(p)));
  }
  for (int p = 1; p <= new_books->Count(); ++p) {
    const std::string book = Entered(new_books->At(p));
    if (std::count(entered.begin(), entered.begin() + old_books->Count(), book) > 0) {
      in_both.push_back(book);
    }
  }

  int kills = 0, reordered_twice = 0;
  for (const bool fallocate : {true, false}) {
    SCOPED_TRACE(fallocate ? "with fallocate" : "without fallocate");
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at change " + std::to_string(n));
      TempDir dir;
      const std::string path = dir.File(kDataFileName);
      ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
      KillAtWrite files(n, fallocate);
      ReplaceOutcome saved;
      bool killed = false;
      try {
        FileStatus status;
        saved = SaveFacts(*new_books, files, path, status);
        EXPECT_EQ(status, FileStatus::kSaved);
      } catch (const Killed&) {
        killed = true;
      }
      files.CloseLeft();
      if (!killed) {
        // Past the last write: the save went in place and is whole.
        EXPECT_NE(saved.in_place, InPlaceCause::kNone);
        auto loaded = NewTable();
        ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
        EXPECT_TRUE(SameBooks(*loaded, *new_books));
        FileCheck check;
        ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
        EXPECT_TRUE(check.Sound()) << check.size << " bytes";
        break;
      }
      auto loaded = NewTable();
      const FileStatus status = LoadBooks(*loaded, PosixFileOps(), path.c_str());
      FileCheck check;
      ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
      if (status == FileStatus::kLoaded) {
        const bool is_new = SameBooks(*loaded, *new_books);
        EXPECT_TRUE(SameBooks(*loaded, *old_books) || is_new)
            << "folioset loads " << loaded->Count() << " books that are neither save";
        // Nothing after them either, that a repair could take for books;
        // only the shortening, the last step, may be all that is missing.
        // (After a delete, the record left over at the end holds the book
        // before it: only a note; after a reordering, the spare copy past
        // both ends holds one of the books.)
        std::vector<Finding> damage;
        std::copy_if(check.findings.begin(), check.findings.end(), std::back_inserter(damage),
                     [](const Finding& f) { return !f.IsNote(); });
        const bool only_longer =
            is_new && damage.size() == 1 && damage[0].kind == Finding::kBytesAfterRecords &&
            damage[0].records * static_cast<std::int64_t>(sizeof(Book)) == damage[0].bytes &&
            check.size <= 4 + static_cast<std::int64_t>(sizeof(Book)) *
                                  (std::max(old_books->Count(), new_books->Count()) + 1);
        EXPECT_TRUE(check.Sound() || only_longer) << check.size << " bytes";
        continue;
      }
      EXPECT_FALSE(check.Sound()) << "a file folioset refuses is called sound";
      auto repaired = NewTable();
      Repair done;
      ASSERT_TRUE(RepairBooks(*repaired, PosixFileOps(), path.c_str(), done));
      std::vector<std::string> seen;
      bool next_to = false;
      std::int64_t apart = 0;
      for (int p = 1; p <= repaired->Count(); ++p) {
        const std::string book = Entered(repaired->At(p));
        EXPECT_NE(std::find(entered.begin(), entered.end(), book), entered.end())
            << "book " << p << " (\"" << repaired->At(p).title << "\") is no book someone entered";
        if (!seen.empty() && seen.back() == book) {
          next_to = true;
        } else if (std::find(seen.begin(), seen.end(), book) != seen.end()) {
          ++apart;
        }
        seen.push_back(book);
      }
      // A book kept twice is named in the report, wherever it is, so the
      // user knows which to delete.
      const auto doubled = [&](bool far) {
        return std::count_if(check.findings.begin(), check.findings.end(), [&](const Finding& f) {
          return f.kind == Finding::kDoubledBook && (f.same_as != 0) == far;
        });
      };
      if (next_to) {
        EXPECT_GT(doubled(false), 0) << "a book kept twice is not named";
      }
      EXPECT_GE(doubled(true), apart) << "a book kept twice apart is not named";
      reordered_twice += apart > 0 || next_to;
      ++kills;
      for (const std::string& book : in_both) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), book), seen.end())
            << "\"" << reinterpret_cast<const Book*>(book.data())->title
            << "\", in both saves, is lost";
      }
    }
    EXPECT_GT(n, 2) << "the save was never cut short";
  }
  std::printf("%s: %d kills left a file to repair, %d of them with a book twice\n", c.name, kills,
              reordered_twice);
}

// The table's books in the order `order` puts them in, numbered anew.
void Reorder(BookTable& t, const std::function<void(std::vector<Book>&)>& order) {
  std::vector<Book> books(t.Data(), t.Data() + t.Count());
  order(books);
  while (t.Count() > 0) t.Remove(1);
  for (const Book& b : books) {
    t.FreeSlots()[0] = b;
    t.Append(1);
  }
}

void ByTitle(std::vector<Book>& books) {
  std::stable_sort(books.begin(), books.end(),
                   [](const Book& a, const Book& b) { return std::strcmp(a.title, b.title) < 0; });
}

// Enough books that the records take several writes.
constexpr int kMany = 150;

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledInPlace,
    ::testing::Values(
        Change{"AnAddedBook", kMany, [](BookTable& t) { testing::AddNumbered(t, 1); }},
        Change{"ManyAddedBooks", 10, [](BookTable& t) { testing::AddNumbered(t, kMany); }},
        Change{"AddedToAnEmptyFile", 0, [](BookTable& t) { testing::AddNumbered(t, 3); }},
        Change{"TheFirstBookDeleted", kMany, [](BookTable& t) { t.Remove(1); }},
        Change{"AMiddleBookDeleted", kMany, [](BookTable& t) { t.Remove(kMany / 2); }},
        Change{"TheLastBookDeleted", kMany, [](BookTable& t) { t.Remove(kMany); }},
        Change{"TheOnlyBookDeleted", 1, [](BookTable& t) { t.Remove(1); }},
        Change{"ABookDeletedAndTwoAdded", kMany,
               [](BookTable& t) {
                 t.Remove(2);
                 for (const char* title : {"Added 1", "Added 2"}) {
                   t.FreeSlots()[0] = testing::MakeBook(0, title);
                   t.Append(1);
                 }
               }},
        // As another program's save may stand to this one's: every book
        // moves up a place.
        Change{"ABookBeforeTheFirst", kMany,
               [](BookTable& t) {
                 std::vector<Book> books(t.Data(), t.Data() + t.Count());
                 while (t.Count() > 0) t.Remove(1);
                 t.FreeSlots()[0] = testing::MakeBook(0, "First");
                 t.Append(1);
                 for (const Book& b : books) {
                   t.FreeSlots()[0] = b;
                   t.Append(1);
                 }
               }},
        Change{"ABookEdited", kMany,
               [](BookTable& t) { std::strcpy(t.At(kMany - 1).title, "Edited"); }},
        Change{"TwoBooksSwapped", kMany,
               [](BookTable& t) {
                 Reorder(t, [](std::vector<Book>& b) { std::swap(b[3], b[kMany - 4]); });
               }},
        Change{"Reversed", 60,
               [](BookTable& t) {
                 Reorder(t, [](std::vector<Book>& b) { std::reverse(b.begin(), b.end()); });
               }},
        Change{"SortedByTitle", kMany, [](BookTable& t) { Reorder(t, ByTitle); }},
        // A spreadsheet session: two deleted, one edited, three added, and
        // the whole sorted by title.
        Change{"ASpreadsheetSession", 120,
               [](BookTable& t) {
                 t.Remove(90);
                 t.Remove(7);
                 std::strcpy(t.At(50).title, "Book 50, second edition");
                 for (const char* title : {"Added 1", "Added 2", "Added 3"}) {
                   t.FreeSlots()[0] = testing::MakeBook(0, title);
                   t.Append(1);
                 }
                 Reorder(t, ByTitle);
               }},
        Change{"EveryBookReplacedByFewer", kMany,
               [](BookTable& t) {
                 while (t.Count() > 0) t.Remove(1);
                 for (int i = 0; i < kMany / 3; ++i) {
                   t.FreeSlots()[0] = testing::MakeBook(0, "New " + std::to_string(i));
                   t.Append(1);
                 }
               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// A full file system without fallocate (FUSE, NFSv3), under a directory that
// takes no new file: every block the file has may be written again, none
// past its end.
class FullWithoutFallocate : public testing::ForwardingFileOps {
 public:
  int Access(const char*, int) override {
    errno = EACCES;
    return -1;
  }
  int Allocate(int, off_t) override {
    errno = EOPNOTSUPP;
    return -1;
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    struct stat st;
    if (real_.Fstat(fd, &st) != 0) return -1;
    if (at + static_cast<off_t>(n) > st.st_size) {
      errno = ENOSPC;
      return -1;
    }
    return real_.Pwrite(fd, b, n, at);
  }
};

struct NoRoomCase {
  const char* name;
  int old_books, new_books;
  FileStatus status;
};

void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.name; }

class InPlaceWithoutFallocate : public ::testing::TestWithParam<NoRoomCase> {};

// A save that needs more room fails with the old file byte for byte, as it
// would with fallocate; one that needs none succeeds.
TEST_P(InPlaceWithoutFallocate, FailsBeforeAByteChangesWhereItNeedsRoom) {
  const NoRoomCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto old_books = NewTable();
  testing::AddNumbered(*old_books, c.old_books);
  ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  auto new_books = NewTable();
  testing::AddNumbered(*new_books, c.new_books);
  if (c.new_books > 0) std::strcpy(new_books->At(1).title, "Changed");
  FullWithoutFallocate files;
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*new_books, files, path, status);
  EXPECT_EQ(status, c.status);
  EXPECT_NE(done.in_place, InPlaceCause::kNone);
  auto loaded = NewTable();
  if (c.status == FileStatus::kSaved) {
    ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
    EXPECT_EQ(loaded->Count(), c.new_books);
  } else {
    EXPECT_EQ(done.failure.Line(), path + ": write: No space left on device");
    EXPECT_SAME_BYTES(ReadFile(path), old);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceWithoutFallocate,
    ::testing::Values(NoRoomCase{"OneBookMore", 3, 4, FileStatus::kWriteDataError},
                      NoRoomCase{"ManyBooksMore", 3, 200, FileStatus::kWriteDataError},
                      NoRoomCase{"TheSameNumber", 3, 3, FileStatus::kSaved},
                      NoRoomCase{"OneBookFewer", 3, 2, FileStatus::kSaved},
                      NoRoomCase{"None", 3, 0, FileStatus::kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// A full file system under a directory that takes no new file. `landing`
// bytes of the first write land before the disk is full; after that every
// write fails, and a cut to a shorter length fails too, after zeroing the
// rest of the block it would end in, as btrfs does when it has no room to
// copy that block.
class OutOfRoom : public testing::ForwardingFileOps {
 public:
  explicit OutOfRoom(std::size_t landing) : landing_(landing) {}
  int Access(const char*, int) override {
    errno = EACCES;
    return -1;
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    if (landing_ > 0) {
      const std::size_t now = std::min(n, landing_);
      landing_ = 0;
      return real_.Pwrite(fd, b, now, at);
    }
    errno = ENOSPC;
    return -1;
  }
  int Ftruncate(int fd, off_t length) override {
    struct stat st;
    if (real_.Fstat(fd, &st) != 0) return -1;
    if (length < st.st_size) {
      const off_t block_end = std::min<off_t>(st.st_size, (length / 4096 + 1) * 4096);
      const std::string zeros(static_cast<std::size_t>(block_end - length), '\0');
      if (real_.Pwrite(fd, zeros.data(), zeros.size(), length) < 0) return -1;
    }
    errno = ENOSPC;
    return -1;
  }

 private:
  std::size_t landing_;
};

struct OutOfRoomCase {
  const char* name;
  std::size_t landing;  // bytes of the first write that land
  bool torn;            // whether the outcome may say the file may be torn
};

void PrintTo(const OutOfRoomCase& c, std::ostream* os) { *os << c.name; }

class InPlaceOutOfRoom : public ::testing::TestWithParam<OutOfRoomCase> {};

// A write that changed nothing is not called a tear, even where the old
// count cannot be written back either; one that changed a byte is.
TEST_P(InPlaceOutOfRoom, SaysTornOnlyWhereAByteChanged) {
  const OutOfRoomCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 3);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  std::strcpy(books->At(2).title, "Changed");
  OutOfRoom files(c.landing);
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*books, files, path, status);
  EXPECT_EQ(status, FileStatus::kWriteCountError);
  EXPECT_EQ(done.failure.file, path);
  EXPECT_EQ(done.failure.step, "write");
  EXPECT_EQ(done.failure.error, ENOSPC);
  EXPECT_EQ(done.torn, c.torn);
  if (!c.torn) {
    EXPECT_SAME_BYTES(ReadFile(path), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceOutOfRoom,
                         ::testing::Values(OutOfRoomCase{"NoByteLands", 0, false},
                                           OutOfRoomCase{"TwoBytesLand", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A delete saved in place on a full btrfs: the cut to the shorter length
// fails and zeroes the end of the file. The cut comes after every record and
// the true count are written, so the zeros fall on no book's only copy.
TEST(InPlaceOutOfRoom, AFailingCutZeroesNoBook) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 20);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  books->Remove(1);
  // Every write lands; only the cut fails.
  class CutFails : public OutOfRoom {
   public:
    CutFails() : OutOfRoom(0) {}
    ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
      return real_.Pwrite(fd, b, n, at);
    }
  } files;
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*books, files, path, status);
  EXPECT_NE(status, FileStatus::kSaved);
  EXPECT_EQ(done.failure.step, "ftruncate");
  EXPECT_EQ(done.failure.error, ENOSPC);
  auto loaded = NewTable();
  ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
  EXPECT_TRUE(SameBooks(*loaded, *books)) << loaded->Count() << " books";
}

}  // namespace
}  // namespace folioset
