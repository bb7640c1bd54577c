// The lenient reading and the repair in-process, with every file-system step
// made to fail in turn: whatever fails, the damaged file's bytes are never
// lost, and nothing half-made is left beside it.
#include "storage/check_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "forwarding_file_ops.h"
#include "same_bytes.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::B;
using testing::Le32;
using testing::ListDir;
using testing::ReadFile;
using testing::Record;
using testing::TempDir;
using testing::WriteFile;

// The real file operations, except that the `fail_at`-th one (from 1) fails
// with `error` instead of running; a failed close still releases the
// descriptor, as Linux does. With `unnamed_files` false the file system makes
// no unnamed files, which is no step of its own.
class FailNth : public testing::ForwardingFileOps {
 public:
  FailNth(int fail_at, int error, bool unnamed_files)
      : fail_at_(fail_at), error_(error), unnamed_files_(unnamed_files) {}

  int Open(const char* p, int f, mode_t m) override {
    if (!unnamed_files_ && (f & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return Fails("open") ? -1 : real_.Open(p, f, m);
  }
  ssize_t Read(int fd, void* b, std::size_t n) override {
    return Fails("read") ? -1 : real_.Read(fd, b, n);
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    return Fails("write") ? -1 : real_.Write(fd, b, n);
  }
  int Fsync(int fd) override { return Fails("fsync") ? -1 : real_.Fsync(fd); }
  int Close(int fd) override {
    if (!Fails("close")) return real_.Close(fd);
    real_.Close(fd);
    return -1;
  }
  int Rename(const char* a, const char* b) override {
    return Fails("rename") ? -1 : real_.Rename(a, b);
  }
  int SyncDir(const char* d) override { return Fails("syncdir") ? -1 : real_.SyncDir(d); }
  int Lstat(const char* p, struct stat* st) override {
    return Fails("lstat") ? -1 : real_.Lstat(p, st);
  }
  ssize_t Readlink(const char* p, char* b, std::size_t n) override {
    return Fails("readlink") ? -1 : real_.Readlink(p, b, n);
  }
  int Fstat(int fd, struct stat* st) override { return Fails("fstat") ? -1 : real_.Fstat(fd, st); }
  int Fchmod(int fd, mode_t m) override { return Fails("fchmod") ? -1 : real_.Fchmod(fd, m); }
  int Fchown(int fd, uid_t u, gid_t g) override {
    return Fails("fchown") ? -1 : real_.Fchown(fd, u, g);
  }
  int Unlink(const char* p) override { return Fails("unlink") ? -1 : real_.Unlink(p); }
  int LinkOpenFile(int fd, const char* to) override {
    return Fails("link") ? -1 : real_.LinkOpenFile(fd, to);
  }
  ssize_t ListXattrs(int fd, char* names, std::size_t n) override {
    return Fails("listxattr") ? -1 : real_.ListXattrs(fd, names, n);
  }
  ssize_t GetXattr(int fd, const char* name, void* value, std::size_t n) override {
    return Fails("getxattr") ? -1 : real_.GetXattr(fd, name, value, n);
  }
  int SetXattr(int fd, const char* name, const void* value, std::size_t n, int flags) override {
    return Fails("setxattr") ? -1 : real_.SetXattr(fd, name, value, n, flags);
  }
  int RemoveXattr(int fd, const char* name) override {
    return Fails("removexattr") ? -1 : real_.RemoveXattr(fd, name);
  }
  int Allocate(int fd, off_t length) override {
    return Fails("fallocate") ? -1 : real_.Allocate(fd, length);
  }
  int Ftruncate(int fd, off_t length) override {
    return Fails("ftruncate") ? -1 : real_.Ftruncate(fd, length);
  }

  bool failed() const { return failed_ != nullptr; }
  const char* failed_op() const { return failed_; }

 private:
  bool Fails(const char* op) {
    if (++calls_ != fail_at_) return false;
    failed_ = op;
    errno = error_;
    return true;
  }
  int calls_ = 0;
  const int fail_at_;
  const int error_;
  const bool unnamed_files_;
  const char* failed_ = nullptr;
};

const std::string kA = Record(B{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412});
const std::string kB = Record(B{2, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 1, 474});
// A count too large, two whole records and a cut one.
const std::string kDamaged = Le32(4) + kA + kB + kA.substr(0, 300);
const std::string kRepaired = Le32(2) + kA + kB;

struct Fault {
  const char* name;
  int error;
  bool unnamed_files;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class EachRepairStepFails : public ::testing::TestWithParam<Fault> {};

TEST_P(EachRepairStepFails, TheDamagedFileIsNeverLost) {
  const Fault& fault = GetParam();
  int n = 1;
  for (;; ++n) {
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    WriteFile(path, kDamaged);
    FailNth ops(n, fault.error, fault.unnamed_files);
    auto table = testing::NewTable();
    Repair out;
    std::string reason;
    const bool repaired = RepairBooks(*table, ops, path.c_str(), out, &reason);
    if (!ops.failed()) {
      EXPECT_TRUE(repaired) << reason;
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      break;
    }
    SCOPED_TRACE("operation " + std::to_string(n) + " (" + ops.failed_op() + ") fails with " +
                 std::strerror(fault.error));
    std::vector<std::string> expected_names = {kDataFileName};
    if (!out.kept.empty()) {
      // Once kept, the copy is whole, whatever failed after.
      EXPECT_EQ(out.kept, path + ".damaged");
      EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
      expected_names.push_back(std::string(kDataFileName) + ".damaged");
    }
    // Nothing half-made beside the file: no temporary file, no partial copy.
    EXPECT_EQ(ListDir(dir.path()), expected_names);
    if (repaired) {
      // A step that may fail without harm.
      EXPECT_EQ(reason, "");
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      continue;
    }
    EXPECT_NE(reason.find(std::string(": ") + std::strerror(fault.error)), std::string::npos)
        << reason;
    if (out.unconfirmed) {
      // The repaired file is in place but not confirmed: the copy holds the
      // damaged bytes.
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      EXPECT_FALSE(out.kept.empty());
    } else {
      EXPECT_SAME_BYTES(ReadFile(path), kDamaged);
    }
  }
  EXPECT_GT(n, 10) << "the repair took fewer steps than it must";
}

INSTANTIATE_TEST_SUITE_P(Cases, EachRepairStepFails,
                         ::testing::Values(Fault{"IoError", EIO, true},
                                           Fault{"NoSpace", ENOSPC, true},
                                           Fault{"IoErrorNamedFile", EIO, false},
                                           Fault{"NoSpaceNamedFile", ENOSPC, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file operations in the order they were made, each with the name of
// the file it concerns.
class Recorder : public testing::ForwardingFileOps {
 public:
  int Open(const char* p, int f, mode_t m) override {
    const int fd = real_.Open(p, f, m);
    if (fd >= 0) names_[fd] = Base(p);
    log_.push_back("open " + Base(p));
    return fd;
  }
  int Fsync(int fd) override {
    log_.push_back("fsync " + names_[fd]);
    return real_.Fsync(fd);
  }
  int SyncDir(const char* d) override {
    log_.push_back("syncdir");
    return real_.SyncDir(d);
  }
  int Rename(const char* a, const char* b) override {
    log_.push_back("rename to " + Base(b));
    return real_.Rename(a, b);
  }
  // Where `entry` first stands in the log; the log's size if nowhere.
  std::size_t At(const std::string& entry) const {
    return static_cast<std::size_t>(std::find(log_.begin(), log_.end(), entry) - log_.begin());
  }
  std::size_t size() const { return log_.size(); }

 private:
  static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  std::map<int, std::string> names_;
  std::vector<std::string> log_;
};

// The copy is on disk, directory entry and all, before the save may replace
// the damaged file: a crash after the rename must not lose both.
TEST(RepairBooks, TheCopyIsDurableBeforeTheFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  Recorder ops;
  auto table = testing::NewTable();
  Repair out;
  ASSERT_TRUE(RepairBooks(*table, ops, path.c_str(), out));
  const std::string copy = std::string(kDataFileName) + ".damaged";
  const std::size_t created = ops.At("open " + copy);
  const std::size_t synced = ops.At("fsync " + copy);
  const std::size_t renamed = ops.At(std::string("rename to ") + kDataFileName);
  ASSERT_LT(renamed, ops.size());
  EXPECT_LT(created, synced);
  EXPECT_LT(synced, renamed);
  const std::size_t dir_synced = ops.At("syncdir");
  EXPECT_GT(dir_synced, synced);
  EXPECT_LT(dir_synced, renamed);
  EXPECT_SAME_BYTES(ReadFile(path + ".damaged"), kDamaged);
}

// A failed step of the report is said, never taken for a missing file or a
// sound one.
TEST(EachCheckStepFails, SaysWhyAndIsNeverSound) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  int n = 1;
  for (;; ++n) {
    FailNth ops(n, EIO, true);
    FileCheck check;
    std::string reason;
    const bool read = CheckBooks(ops, path.c_str(), check, &reason);
    if (!ops.failed()) {
      ASSERT_TRUE(read) << reason;
      EXPECT_FALSE(check.Sound());
      EXPECT_EQ(check.whole, 2);
      EXPECT_EQ(check.size, static_cast<std::int64_t>(kDamaged.size()));
      break;
    }
    SCOPED_TRACE(std::string("operation ") + ops.failed_op() + " fails");
    if (read) {
      // Only the close after reading may fail without changing the verdict.
      EXPECT_STREQ(ops.failed_op(), "close");
      EXPECT_FALSE(check.Sound());
      continue;
    }
    EXPECT_FALSE(check.missing);
    EXPECT_NE(reason.find(path + ": "), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::strerror(EIO)), std::string::npos) << reason;
  }
  EXPECT_EQ(ReadFile(path), kDamaged);
}

// The verdict does not depend on how the bytes arrive: reads cut short and
// interrupted give the same findings as whole ones.
class Dribble : public testing::ForwardingFileOps {
 public:
  ssize_t Read(int fd, void* b, std::size_t n) override {
    if (++calls_ % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return real_.Read(fd, b, n < 7 ? n : 7);
  }

 private:
  int calls_ = 0;
};

TEST(CheckBooks, ReadsInPiecesAsWhole) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, Le32(1) + kA + kB + "xyz");
  FileCheck whole, pieces;
  ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), whole));
  Dribble dribble;
  ASSERT_TRUE(CheckBooks(dribble, path.c_str(), pieces));
  EXPECT_EQ(pieces.size, whole.size);
  EXPECT_EQ(pieces.whole, 2);
  EXPECT_EQ(pieces.loads, 1);
  ASSERT_EQ(pieces.findings.size(), whole.findings.size());
  for (std::size_t i = 0; i < whole.findings.size(); ++i) {
    EXPECT_EQ(pieces.findings[i].kind, whole.findings[i].kind);
    EXPECT_EQ(pieces.findings[i].offset, whole.findings[i].offset);
  }
}

// The kept copy is as private as the damaged file, and the repaired file
// keeps what it had: its ACL, a user attribute, and nothing more from a
// directory whose default ACL would let another user read a new file.
TEST(RepairBooks, TheCopyAndTheRepairedFileKeepTheFilesAttributes) {
  using testing::AclBytes;
  using testing::kGroupObj, testing::kMask, testing::kOther, testing::kUser, testing::kUserObj;
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The file: user 65534 may only read it. The directory's default: it may
  // write any new file too.
  auto acl = [](std::uint16_t rights) {
    return AclBytes(
        {{kUserObj, 6}, {kUser, rights, 65534}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}});
  };
  if (!testing::SetXattr(path, testing::kAccessAcl, acl(4)) ||
      !testing::SetXattr(path, "user.folioset.origin", "shelf 2") ||
      !testing::SetXattr(dir.path(), testing::kDefaultAcl, acl(6))) {
    GTEST_SKIP() << "no ACLs or user attributes under /tmp: " << std::strerror(errno);
  }
  const std::map<std::string, std::string> before = testing::Xattrs(path);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mode = st.st_mode & 0777;

  auto table = testing::NewTable();
  Repair out;
  std::string reason;
  ASSERT_TRUE(RepairBooks(*table, PosixFileOps(), path.c_str(), out, &reason)) << reason;
  for (const std::string& file : {out.kept, path}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testing::Xattrs(file), before);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
}

// A data file whose name is as long as a name may be: the copy's name cuts
// the file's own to make room, rather than the repair failing for ever.
TEST(RepairBooks, KeepsTheCopyOfAFileWithTheLongestName) {
  TempDir dir;
  const std::string name(NAME_MAX, 'b');
  const std::string path = dir.File(name);
  WriteFile(path, kDamaged);
  auto table = testing::NewTable();
  Repair out;
  std::string reason;
  ASSERT_TRUE(RepairBooks(*table, PosixFileOps(), path.c_str(), out, &reason)) << reason;
  EXPECT_EQ(out.kept, dir.File(name.substr(0, NAME_MAX - 8) + ".damaged"));
  EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
  EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// Another program saves the data file once the repair has read it, as its
// save begins (when it first looks at the directory).
class SavedMeanwhile : public testing::ForwardingFileOps {
 public:
  SavedMeanwhile(std::string path, const BookTable& theirs)
      : path_(std::move(path)), theirs_(theirs) {}
  int Statx(const char* p, unsigned int m, struct statx* st) override {
    if (!saved_) {
      saved_ = true;
      EXPECT_EQ(SaveBooks(theirs_, PosixFileOps(), path_.c_str()), FileStatus::kSaved);
    }
    return real_.Statx(p, m, st);
  }

 private:
  std::string path_;
  const BookTable& theirs_;
  bool saved_ = false;
};

TEST(RepairBooks, KeepsAVersionSavedAfterItReadTheFile) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  testing::WriteFile(path, Le32(4) + kA);
  auto theirs = testing::NewTable();
  testing::AddNumbered(*theirs, 2);
  SavedMeanwhile files(path, *theirs);
  auto table = testing::NewTable();
  Repair out;
  std::string reason;
  ASSERT_TRUE(RepairBooks(*table, files, path.c_str(), out, &reason)) << reason;
  EXPECT_TRUE(out.conflict.found);
  EXPECT_EQ(out.conflict.kept, path + ".conflict");
  auto kept = testing::NewTable();
  ASSERT_EQ(LoadBooks(*kept, PosixFileOps(), out.conflict.kept.c_str()), FileStatus::kLoaded);
  EXPECT_EQ(kept->Count(), 2);
  EXPECT_SAME_BYTES(ReadFile(path), Le32(1) + kA);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{kDataFileName, std::string(kDataFileName) + ".conflict",
                                      std::string(kDataFileName) + ".damaged"}));
}

}  // namespace
}  // namespace folioset
