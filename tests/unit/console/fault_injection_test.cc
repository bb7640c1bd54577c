// Every step of a save made to fail in turn, under the real file system: the
// old file must survive each failure whole, with no temporary file left and
// the message and exit status users are promised.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/process_edge.h"
#include "dialogue.h"
#include "forwarding_file_ops.h"
#include "same_bytes.h"
#include "storage/check_file.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "words/file_outcomes.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

enum class Op {
  kOpen,
  kRead,
  kWrite,
  kFsync,
  kClose,
  kRename,
  kSyncDir,
  kLstat,
  kReadlink,
  kFstat,
  kFchmod,
  kFchown,
  kUnlink,
  kLink,
  kListXattrs,
  kGetXattr,
  kSetXattr,
  kRemoveXattr,
  kAllocate,
  kFtruncate,
  kPread,
  kPwrite,
  kStatx,
  kAccess,
  kFlock
};

const char* Name(Op op) {
  static const char* const kNames[] = {
      "open",      "read",     "write",    "fsync",       "close",     "rename",    "syncdir",
      "lstat",     "readlink", "fstat",    "fchmod",      "fchown",    "unlink",    "link",
      "listxattr", "getxattr", "setxattr", "removexattr", "fallocate", "ftruncate", "pread",
      "pwrite",    "statx",    "access",   "flock"};
  return kNames[static_cast<int>(op)];
}

// What the file system allows beside the data file.
struct Directory {
  // Whether it makes unnamed files; some do not.
  bool unnamed_files = true;
  // Where not 0, creating a file there fails with this error, as in a
  // directory the user may not write or on a read-only file system: the save
  // then goes in place.
  int create_error = 0;
  // Whether files there have extended attributes; where not, every
  // attribute call answers ENOTSUP.
  bool attributes = true;
};

// The real file operations, except that the `fail_at`-th one (from 1) fails
// with `error` instead of running. A failed close still releases the
// descriptor, as Linux does. The refusals `dir` describes are no steps of
// their own.
class FailNth : public FileOps {
 public:
  FailNth(int fail_at, int error, Directory dir = {})
      : fail_at_(fail_at), error_(error), dir_(dir) {}

  int Open(const char* p, int f, mode_t m) override {
    const bool tmpfile = (f & O_TMPFILE) == O_TMPFILE;
    if (dir_.create_error != 0 && (tmpfile || (f & O_CREAT) != 0)) {
      errno = dir_.create_error;
      return -1;
    }
    if (!dir_.unnamed_files && tmpfile) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Fails(Op::kOpen) ? -1 : real_.Open(p, f, m);
  }
  ssize_t Read(int fd, void* b, std::size_t n) override {
    return Fails(Op::kRead) ? -1 : real_.Read(fd, b, n);
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    return Fails(Op::kWrite) ? -1 : real_.Write(fd, b, n);
  }
  int Fsync(int fd) override { return Fails(Op::kFsync) ? -1 : real_.Fsync(fd); }
  int Close(int fd) override {
    if (!Fails(Op::kClose)) return real_.Close(fd);
    real_.Close(fd);
    errno = error_;
    return -1;
  }
  int Rename(const char* a, const char* b) override {
    return Fails(Op::kRename) ? -1 : real_.Rename(a, b);
  }
  int SyncDir(const char* d) override { return Fails(Op::kSyncDir) ? -1 : real_.SyncDir(d); }
  int Lstat(const char* p, struct stat* st) override {
    return Fails(Op::kLstat) ? -1 : real_.Lstat(p, st);
  }
  ssize_t Readlink(const char* p, char* b, std::size_t n) override {
    return Fails(Op::kReadlink) ? -1 : real_.Readlink(p, b, n);
  }
  int Fstat(int fd, struct stat* st) override {
    return Fails(Op::kFstat) ? -1 : real_.Fstat(fd, st);
  }
  int Fchmod(int fd, mode_t m) override { return Fails(Op::kFchmod) ? -1 : real_.Fchmod(fd, m); }
  int Fchown(int fd, uid_t u, gid_t g) override {
    return Fails(Op::kFchown) ? -1 : real_.Fchown(fd, u, g);
  }
  int Unlink(const char* p) override { return Fails(Op::kUnlink) ? -1 : real_.Unlink(p); }
  int LinkOpenFile(int fd, const char* to) override {
    return Fails(Op::kLink) ? -1 : real_.LinkOpenFile(fd, to);
  }
  ssize_t ListXattrs(int fd, char* b, std::size_t n) override {
    if (!dir_.attributes) return NoAttributes();
    return Fails(Op::kListXattrs) ? -1 : real_.ListXattrs(fd, b, n);
  }
  ssize_t GetXattr(int fd, const char* k, void* v, std::size_t n) override {
    if (!dir_.attributes) return NoAttributes();
    return Fails(Op::kGetXattr) ? -1 : real_.GetXattr(fd, k, v, n);
  }
  int SetXattr(int fd, const char* k, const void* v, std::size_t n, int f) override {
    if (!dir_.attributes) return NoAttributes();
    return Fails(Op::kSetXattr) ? -1 : real_.SetXattr(fd, k, v, n, f);
  }
  int RemoveXattr(int fd, const char* k) override {
    if (!dir_.attributes) return NoAttributes();
    return Fails(Op::kRemoveXattr) ? -1 : real_.RemoveXattr(fd, k);
  }
  int Allocate(int fd, off_t n) override {
    return Fails(Op::kAllocate) ? -1 : real_.Allocate(fd, n);
  }
  int Ftruncate(int fd, off_t n) override {
    return Fails(Op::kFtruncate) ? -1 : real_.Ftruncate(fd, n);
  }
  // Only a repair's copy of a sparse file seeks; no save does.
  off_t Lseek(int fd, off_t at, int whence) override { return real_.Lseek(fd, at, whence); }
  ssize_t Pread(int fd, void* b, std::size_t n, off_t at) override {
    return Fails(Op::kPread) ? -1 : real_.Pread(fd, b, n, at);
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    return Fails(Op::kPwrite) ? -1 : real_.Pwrite(fd, b, n, at);
  }
  int Statx(const char* p, unsigned int m, struct statx* st) override {
    return Fails(Op::kStatx) ? -1 : real_.Statx(p, m, st);
  }
  int Access(const char* p, int m) override {
    if (dir_.create_error != 0) {
      errno = dir_.create_error;
      return -1;
    }
    return Fails(Op::kAccess) ? -1 : real_.Access(p, m);
  }
  int Flock(int fd, int op) override { return Fails(Op::kFlock) ? -1 : real_.Flock(fd, op); }

  // The operation that was made to fail, if one was.
  bool failed() const { return failed_; }
  Op failed_op() const { return failed_op_; }

 private:
  static int NoAttributes() {
    errno = ENOTSUP;
    return -1;
  }
  bool Fails(Op op) {
    if (++calls_ != fail_at_) return false;
    failed_ = true;
    failed_op_ = op;
    errno = error_;
    return true;
  }

  FileOps& real_ = PosixFileOps();
  int fail_at_;
  int error_;
  Directory dir_;
  int calls_ = 0;
  bool failed_ = false;
  Op failed_op_ = Op::kOpen;
};

// Saves as SaveBooks does and sets `reason` to what the save has to tell,
// in the words users read.
FileStatus SaveReporting(const BookTable& table, FileOps& files, const char* path,
                         std::string& reason, FileIdentity* identity = nullptr) {
  ReplaceOutcome done;
  const FileStatus status = SaveBooks(table, files, path, &done, identity);
  reason = SaveReason(done);
  return status;
}

// What the data file holds after a step failed.
enum class Left {
  kOld,  // the old file, byte for byte
  kNew,  // the new content
  // Written in place and cut short after old records began to change: a
  // count the loader refuses, before some old records and some new ones.
  kTorn,
  // The same with every new record written: only the count is not yet true.
  kRefused,
};

// What a failure at each step of a save over an existing file must give, in
// the order the steps run.
struct Step {
  Op op;
  FileStatus status;  // kSaved where the step may fail without harm
  const char* said;   // the step as the reason names it
  Left left;
  bool torn = false;  // the reason says the file may be torn
};

struct Fault {
  const char* name;
  int error;
  int books;  // in the table being saved
  Directory dir = {};
  // The old file carries a user attribute, and the directory a default ACL
  // that the new file receives but the old one lacks.
  bool attributes = false;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

constexpr char kUserAttribute[] = "user.folioset.test";

std::vector<Step> SaveSteps(const Fault& f) {
  std::vector<Step> steps = {{Op::kLstat, FileStatus::kCannotOpen, "lstat", Left::kOld},
                             // Whether the user may write the file at all.
                             {Op::kOpen, FileStatus::kCannotOpen, "open for writing", Left::kOld},
                             {Op::kFstat, FileStatus::kCannotOpen, "fstat", Left::kOld}};
  auto add = [&steps](Op op, FileStatus status, const char* said, Left left) {
    steps.push_back({op, status, said, left});
  };
  // Whether a rename can replace the file is asked of its directory first;
  // where that cannot be known, making the new file or the rename finds out.
  add(Op::kStatx, FileStatus::kSaved, "", Left::kNew);
  add(Op::kStatx, FileStatus::kSaved, "", Left::kNew);
  if (f.dir.create_error != 0) {
    // In place at once (the directory may not be written). The lock on the
    // directory: without it, the save goes on. Whether the file is still
    // the one the run read (the path, then the file open; the path again,
    // for a program that takes no lock; and that it is still the one open):
    // where that cannot be known, the save goes on.
    add(Op::kOpen, FileStatus::kSaved, "", Left::kNew);
    add(Op::kFlock, FileStatus::kSaved, "", Left::kNew);
    add(Op::kLstat, FileStatus::kSaved, "", Left::kNew);
    add(Op::kFstat, FileStatus::kSaved, "", Left::kNew);
    add(Op::kLstat, FileStatus::kSaved, "", Left::kNew);
    add(Op::kLstat, FileStatus::kSaved, "", Left::kNew);
    add(Op::kFstat, FileStatus::kSaved, "", Left::kNew);
    // The old count is read, to be put back on a failure; without it, the
    // save goes on.
    add(Op::kPread, FileStatus::kSaved, "", Left::kNew);
    // Room first, so a full disk fails before a byte changes.
    add(Op::kAllocate, FileStatus::kWriteCountError, "fallocate", Left::kOld);
    // A count the loader refuses; until an old record changes, a failure
    // puts the old count back.
    add(Op::kPwrite, FileStatus::kWriteCountError, "write", Left::kOld);
    add(Op::kFsync, FileStatus::kWriteCountError, "fsync", Left::kOld);
    // The new table is one book longer than the old one: that book first,
    // growing the file, then the old places from the last to the first.
    add(Op::kPwrite, FileStatus::kWriteDataError, "write", Left::kOld);
    steps.push_back({Op::kPwrite, FileStatus::kWriteDataError, "write", Left::kTorn, true});
    steps.push_back({Op::kFsync, FileStatus::kWriteDataError, "fsync", Left::kRefused, true});
    // The true count last.
    steps.push_back({Op::kPwrite, FileStatus::kWriteCountError, "write", Left::kRefused, true});
    steps.push_back({Op::kFsync, FileStatus::kWriteDataError, "fsync", Left::kNew, true});
    // What was written, for the next save's check.
    add(Op::kFstat, FileStatus::kSaved, "", Left::kNew);
    add(Op::kClose, FileStatus::kNotDurable, "close", Left::kNew);
    // The lock let go.
    add(Op::kClose, FileStatus::kSaved, "", Left::kNew);
    return steps;
  }
  add(Op::kAccess, FileStatus::kSaved, "", Left::kNew);
  add(Op::kOpen, FileStatus::kCannotOpen, f.dir.unnamed_files ? "create temporary file" : "open",
      Left::kOld);
  add(Op::kWrite, FileStatus::kWriteCountError, "write", Left::kOld);
  // An empty table has no records to write.
  if (f.books > 0) add(Op::kWrite, FileStatus::kWriteDataError, "write", Left::kOld);
  // The attributes are copied once the content is written: first the old
  // file's list, then the new one's, each asked for its size first where
  // there is something to list. A file system without them has none to
  // copy, and that is no failure.
  for (int i = 0; i < (!f.dir.attributes ? 0 : f.attributes ? 4 : 2); ++i) {
    add(Op::kListXattrs, FileStatus::kWriteDataError, "listxattr", Left::kOld);
  }
  if (f.attributes) {
    add(Op::kGetXattr, FileStatus::kWriteDataError, "getxattr user.folioset.test", Left::kOld);
    add(Op::kGetXattr, FileStatus::kWriteDataError, "getxattr user.folioset.test", Left::kOld);
    add(Op::kSetXattr, FileStatus::kWriteDataError, "setxattr user.folioset.test", Left::kOld);
    add(Op::kRemoveXattr, FileStatus::kWriteDataError, "removexattr system.posix_acl_access",
        Left::kOld);
  }
  // Where the owner cannot be kept, the file becomes the saver's.
  add(Op::kFchown, FileStatus::kSaved, "", Left::kNew);
  add(Op::kFchmod, FileStatus::kWriteDataError, "fchmod", Left::kOld);
  add(Op::kFsync, FileStatus::kWriteDataError, "fsync", Left::kOld);
  if (f.dir.unnamed_files) add(Op::kLink, FileStatus::kWriteDataError, "link", Left::kOld);
  // The lock on the directory, then whether the file is still the one the
  // run read, and once more right before the rename, for a program that
  // takes no lock: where the lock cannot be had, or that cannot be known,
  // the save goes on.
  add(Op::kOpen, FileStatus::kSaved, "", Left::kNew);
  add(Op::kFlock, FileStatus::kSaved, "", Left::kNew);
  add(Op::kLstat, FileStatus::kSaved, "", Left::kNew);
  add(Op::kFstat, FileStatus::kSaved, "", Left::kNew);
  add(Op::kLstat, FileStatus::kSaved, "", Left::kNew);
  add(Op::kRename, FileStatus::kWriteDataError, "rename", Left::kOld);
  // The lock let go.
  add(Op::kClose, FileStatus::kSaved, "", Left::kNew);
  // What was written, for the next save's check.
  add(Op::kFstat, FileStatus::kSaved, "", Left::kNew);
  // The old file, no longer needed.
  add(Op::kClose, FileStatus::kSaved, "", Left::kNew);
  add(Op::kClose, FileStatus::kNotDurable, "close", Left::kNew);
  // The new file is whole and in place, but not yet durable: reported, so
  // nobody is told a save succeeded that a crash could still undo.
  add(Op::kSyncDir, FileStatus::kNotDurable, "sync directory", Left::kNew);
  return steps;
}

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

class EachSaveStepFails : public ::testing::TestWithParam<Fault> {
 protected:
  std::string path() const { return dir_.File(kDataFileName); }

  // Runs SaveOrExit in a child process, as the program would, and returns
  // what it wrote; the child must end with status 1, with `said` (a regular
  // expression) on standard error.
  std::string SaveOrExitOutput(FailNth& ops, const std::string& said) {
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

TEST_P(EachSaveStepFails, KeepsTheOldFileWholeAndSaysSo) {
  const Fault& f = GetParam();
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
    std::string reason;
    FileIdentity identity = IdentityOf(path());
    const FileStatus status = SaveReporting(*table_, ops, path().c_str(), reason, &identity);
    if (!ops.failed()) {
      // Past the last step: nothing failed, and the save is whole; one in
      // place says so.
      EXPECT_EQ(status, FileStatus::kSaved);
      check_left(Left::kNew);
      EXPECT_EQ(reason.empty(), f.dir.create_error == 0) << reason;
      break;
    }
    ASSERT_LE(static_cast<std::size_t>(n), steps.size()) << "an unexpected extra step";
    const Step& step = steps[static_cast<std::size_t>(n - 1)];
    EXPECT_STREQ(Name(ops.failed_op()), Name(step.op));
    EXPECT_EQ(status, step.status);
    check_left(step.left);
    EXPECT_EQ(ListDir(dir_.path()), only_the_file);
    if (status == FileStatus::kSaved) continue;
    // The reason names the file (the data file, its directory or the new
    // file beside it), the step and what the system said; and, once a save
    // in place has begun to change the file, that it may be torn.
    const std::string said =
        step.said + std::string(": ") + std::strerror(f.error) +
        (step.torn ? "; it was being written in place and may now be torn" : "");
    EXPECT_EQ(reason.rfind(dir_.path(), 0), 0u) << reason;
    EXPECT_TRUE(testing::EndsWith(reason, ": " + said)) << reason;

    // The same failure inside the program: its message, then status 1.
    WriteFile(path(), old);
    FailNth again(n, f.error, f.dir);
    EXPECT_EQ(SaveOrExitOutput(again, "^folioset: .*: " + said + "\n$"), Said(step.status));
    check_left(step.left);
    EXPECT_EQ(ListDir(dir_.path()), only_the_file);
  }
  EXPECT_EQ(static_cast<std::size_t>(n - 1), steps.size()) << "steps that could fail";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EachSaveStepFails,
    ::testing::Values(Fault{"NoSpaceThreeBooks", ENOSPC, 3}, Fault{"IoErrorThreeBooks", EIO, 3},
                      Fault{"TooBigThreeBooks", EFBIG, 3}, Fault{"NoSpaceEmptyTable", ENOSPC, 0},
                      Fault{"IoErrorEmptyTable", EIO, 0}, Fault{"TooBigEmptyTable", EFBIG, 0},
                      // A named temporary file from the start: each failure
                      // must remove it again.
                      Fault{"NoSpaceNamedFile", ENOSPC, 3, {false}},
                      Fault{"IoErrorNamedFile", EIO, 3, {false}},
                      // The old file's attributes copied and the directory's
                      // default ACL taken off, each step failing in turn.
                      Fault{"NoSpaceWithAttributes", ENOSPC, 3, {}, true},
                      Fault{"NoSpaceNamedFileWithAttributes", ENOSPC, 3, {false}, true},
                      // A file system without extended attributes saves as
                      // any other.
                      Fault{"NoSpaceWithoutAttributes", ENOSPC, 3, {true, 0, false}},
                      Fault{"NoSpaceNamedFileWithoutAttributes", ENOSPC, 3, {false, 0, false}},
                      // A directory that takes no new file: written in place.
                      Fault{"NoSpaceInPlace", ENOSPC, 3, {true, EACCES}},
                      Fault{"IoErrorInPlace", EIO, 3, {true, EACCES}},
                      // A writable file (bind-mounted from elsewhere) in a
                      // directory on a read-only file system: in place too.
                      Fault{"NoSpaceInPlaceOnAReadOnlyFileSystem", ENOSPC, 3, {true, EROFS}}),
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
  // A regular expression for what follows the data file's directory, or
  // empty for no reason at all.
  const char* reason;
  Left left;
  // A stray file already has the first name the new file would take (left
  // by a crash of an earlier run with the same process id, or made by
  // anyone): the save passes it over and leaves it alone.
  bool stray_temporary = false;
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
    std::string reason;
    EXPECT_EQ(SaveReporting(*table, files, path.c_str(), reason), c.status);
    EXPECT_SAME_BYTES(ReadFile(path), c.left == Left::kNew ? fresh : old);
    if (*c.reason == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_TRUE(Matches(reason, dir.path() + c.reason)) << reason;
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
        // and the note says so and why.
        Case{"ARenameOntoAMountPoint", [](Changed& f) { f.rename_error = EBUSY; },
             FileStatus::kSaved,
             "/FOLIOSET\\.dat: cannot be replaced \\(.*/FOLIOSET\\.dat: rename: Device or resource "
             "busy\\), so saves write it in place; a crash during a save can tear it",
             Left::kNew},
        Case{"ARenameInAStickyDirectory", [](Changed& f) { f.rename_error = EPERM; },
             FileStatus::kSaved,
             "/FOLIOSET\\.dat: cannot be replaced .*rename: Operation not permitted.*", Left::kNew},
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
    std::string reason;
    FileStatus status;
    if (c.room > 0) {
      const FileSizeLimit limit(c.room);
      status = SaveReporting(*table, files, path.c_str(), reason);
    } else {
      status = SaveReporting(*table, files, path.c_str(), reason);
    }
    EXPECT_EQ(status, c.status) << reason;
    if (c.status == FileStatus::kSaved) {
      EXPECT_SAME_BYTES(ReadFile(path), fresh);
      EXPECT_TRUE(Matches(reason, path + ": cannot be replaced .*, so saves write it in place; .*"))
          << reason;
    } else {
      EXPECT_SAME_BYTES(ReadFile(path), old);
      EXPECT_EQ(reason, path + ": write: File too large");
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
  }
}

// Each step of a load made to fail in turn: every failure refuses the file
// whole and says why; none of them counts as a missing file, which would let
// the next save replace a file full of books with an empty table.
TEST(EachLoadStepFails, RefusesTheFileAndSaysWhy) {
  struct LoadStep {
    Op op;
    FileStatus status;  // kLoaded where the step may fail without harm
    const char* said;
  };
  const LoadStep steps[] = {{Op::kOpen, FileStatus::kCannotOpen, "open"},
                            {Op::kFstat, FileStatus::kCannotOpen, "fstat"},
                            {Op::kRead, FileStatus::kReadCountError, "read"},
                            {Op::kRead, FileStatus::kReadDataError, "read"},
                            {Op::kClose, FileStatus::kLoaded, ""}};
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
      ASSERT_LE(static_cast<std::size_t>(n), std::size(steps)) << "an unexpected extra step";
      const LoadStep& step = steps[n - 1];
      EXPECT_STREQ(Name(ops.failed_op()), Name(step.op));
      EXPECT_EQ(status, step.status);
      if (status == FileStatus::kLoaded) continue;
      EXPECT_EQ(t->Count(), 0);
      EXPECT_EQ(reason, path + ": " + step.said + ": " + std::strerror(error));

      // Inside the program, the reason alone: a file that cannot be read is
      // no case for folioset-check, which could not read it either.
      FailNth again(n, error);
      auto t2 = NewTable();
      auto load = [&] {
        Output out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        Input in(std::string_view{});
        Session s{*t2, in, out, again, path.c_str()};
        LoadOrExit(s);
      };
      EXPECT_EXIT(
          load(), ::testing::ExitedWithCode(1),
          std::string("^folioset: [^\n]*: ") + step.said + ": " + std::strerror(error) + "\n$");
    }
    EXPECT_EQ(static_cast<std::size_t>(n - 1), std::size(steps)) << "steps that could fail";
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
// someone entered: none blank, none twice.
TEST_P(KilledInPlace, LeavesNoBookNobodyEntered) {
  const Change& c = GetParam();
  auto old_books = NewTable();
  testing::AddNumbered(*old_books, c.books);
  auto new_books = NewTable();
  testing::AddNumbered(*new_books, c.books);
  c.change(*new_books);
  std::vector<std::string> entered;
  for (const BookTable* t : {old_books.get(), new_books.get()}) {
    for (int p = 1; p <= t->Count(); ++p) entered.push_back(Entered(t->At(p)));
  }

  for (const bool fallocate : {true, false}) {
    SCOPED_TRACE(fallocate ? "with fallocate" : "without fallocate");
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at change " + std::to_string(n));
      TempDir dir;
      const std::string path = dir.File(kDataFileName);
      ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
      KillAtWrite files(n, fallocate);
      std::string reason;
      bool killed = false;
      try {
        EXPECT_EQ(SaveReporting(*new_books, files, path.c_str(), reason), FileStatus::kSaved);
      } catch (const Killed&) {
        killed = true;
      }
      files.CloseLeft();
      if (!killed) {
        // Past the last write: the save went in place and is whole.
        EXPECT_NE(reason.find("in place"), std::string::npos) << reason;
        auto loaded = NewTable();
        ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
        EXPECT_TRUE(SameBooks(*loaded, *new_books));
        break;
      }
      auto loaded = NewTable();
      const FileStatus status = LoadBooks(*loaded, PosixFileOps(), path.c_str());
      FileCheck check;
      ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
      if (status == FileStatus::kLoaded) {
        EXPECT_TRUE(SameBooks(*loaded, *old_books) || SameBooks(*loaded, *new_books))
            << "folioset loads " << loaded->Count() << " books that are neither save";
        // Nothing after them either, that a repair could take for books.
        EXPECT_TRUE(check.Sound()) << check.size << " bytes";
        continue;
      }
      EXPECT_FALSE(check.Sound()) << "a file folioset refuses is called sound";
      auto repaired = NewTable();
      Repair done;
      ASSERT_TRUE(RepairBooks(*repaired, PosixFileOps(), path.c_str(), done));
      std::vector<std::string> seen;
      for (int p = 1; p <= repaired->Count(); ++p) {
        const std::string book = Entered(repaired->At(p));
        EXPECT_NE(std::find(entered.begin(), entered.end(), book), entered.end())
            << "book " << p << " (\"" << repaired->At(p).title << "\") is no book someone entered";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), book), seen.end())
            << "book " << p << " (\"" << repaired->At(p).title << "\") is there twice";
        seen.push_back(book);
      }
    }
    EXPECT_GT(n, 2) << "the save was never cut short";
  }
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
        Change{"ABookEdited", kMany,
               [](BookTable& t) { std::strcpy(t.At(kMany - 1).title, "Edited"); }},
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
  std::string reason;
  EXPECT_EQ(SaveReporting(*new_books, files, path.c_str(), reason), c.status);
  auto loaded = NewTable();
  if (c.status == FileStatus::kSaved) {
    EXPECT_NE(reason.find("in place"), std::string::npos) << reason;
    ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
    EXPECT_EQ(loaded->Count(), c.new_books);
  } else {
    EXPECT_EQ(reason, path + ": write: No space left on device");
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
