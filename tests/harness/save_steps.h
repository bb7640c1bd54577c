// The steps of a save over an existing file and of a load, in the order they
// run, and what a failure at each must give: the tables that the fault tests
// in storage and the menu's in console both walk with FaultyFiles.
#pragma once

#include <errno.h>

#include <ostream>
#include <vector>

#include "faulty_files.h"
#include "storage/data_file.h"

namespace folioset::testing {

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
  const char* op;     // the system call, as FaultyFiles names it
  FileStatus status;  // kSaved where the step may fail without harm
  const char* said;   // the step as the reason names it
  Left left;
  bool torn = false;  // the reason says the file may be torn
};

struct SaveFault {
  const char* name;
  int error;
  int books;  // in the table being saved
  FileSystem dir = {};
  // The old file carries a user attribute, and the directory a default ACL
  // that the new file receives but the old one lacks.
  bool attributes = false;
};

inline void PrintTo(const SaveFault& f, std::ostream* os) { *os << f.name; }

inline constexpr char kUserAttribute[] = "user.folioset.test";

inline std::vector<Step> SaveSteps(const SaveFault& f) {
  std::vector<Step> steps = {{"lstat", FileStatus::kCannotOpen, "lstat", Left::kOld},
                             // Whether the user may write the file at all.
                             {"open", FileStatus::kCannotOpen, "open for writing", Left::kOld},
                             {"fstat", FileStatus::kCannotOpen, "fstat", Left::kOld}};
  auto add = [&steps](const char* op, FileStatus status, const char* said, Left left) {
    steps.push_back({op, status, said, left});
  };
  // Whether a rename can replace the file is asked of its directory first;
  // where that cannot be known, making the new file or the rename finds out.
  add("statx", FileStatus::kSaved, "", Left::kNew);
  add("statx", FileStatus::kSaved, "", Left::kNew);
  if (f.dir.create_error != 0) {
    // In place at once (the directory may not be written). The lock on the
    // directory: without it, the save goes on. Whether the file is still
    // the one the run read (the path, then the file open), and the path
    // once more right before the first write, for a program that takes no
    // lock (it must still be the file open): where that cannot be known,
    // the save goes on.
    // First the lock on the file itself, for the length of the writes;
    // without it, the save goes on.
    add("flock", FileStatus::kSaved, "", Left::kNew);
    add("open", FileStatus::kSaved, "", Left::kNew);
    add("flock", FileStatus::kSaved, "", Left::kNew);
    add("lstat", FileStatus::kSaved, "", Left::kNew);
    add("fstat", FileStatus::kSaved, "", Left::kNew);
    add("lstat", FileStatus::kSaved, "", Left::kNew);
    // The old count is read, to be put back on a failure; without it, the
    // save goes on.
    add("pread", FileStatus::kSaved, "", Left::kNew);
    // So are the old records, to know where each new one was before; without
    // them, each is taken to have moved down, as a delete moves them.
    add("pread", FileStatus::kSaved, "", Left::kNew);
    // Room first, so a full disk fails before a byte changes.
    add("fallocate", FileStatus::kWriteCountError, "fallocate", Left::kOld);
    // A count the loader refuses; until an old record changes, a failure
    // puts the old count back.
    add("pwrite", FileStatus::kWriteCountError, "write", Left::kOld);
    add("fsync", FileStatus::kWriteCountError, "fsync", Left::kOld);
    // The new table is one book longer than the old one: that book first,
    // growing the file, then the one old place that changes (the first
    // book is the same in both and is not written again).
    add("pwrite", FileStatus::kWriteDataError, "write", Left::kOld);
    steps.push_back({"pwrite", FileStatus::kWriteDataError, "write", Left::kTorn, true});
    steps.push_back({"fsync", FileStatus::kWriteDataError, "fsync", Left::kRefused, true});
    // The true count last.
    steps.push_back({"pwrite", FileStatus::kWriteCountError, "write", Left::kRefused, true});
    steps.push_back({"fsync", FileStatus::kWriteDataError, "fsync", Left::kNew, true});
    // What was written, for the next save's check.
    add("fstat", FileStatus::kSaved, "", Left::kNew);
    add("close", FileStatus::kNotDurable, "close", Left::kNew);
    // The lock let go.
    add("close", FileStatus::kSaved, "", Left::kNew);
    return steps;
  }
  add("access", FileStatus::kSaved, "", Left::kNew);
  add("open", FileStatus::kCannotOpen, f.dir.unnamed_files ? "create temporary file" : "open",
      Left::kOld);
  add("write", FileStatus::kWriteCountError, "write", Left::kOld);
  // An empty table has no records to write.
  if (f.books > 0) add("write", FileStatus::kWriteDataError, "write", Left::kOld);
  // The attributes are copied once the content is written: first the old
  // file's list, then the new one's, each asked for its size first where
  // there is something to list. A file system without them has none to
  // copy, and that is no failure.
  for (int i = 0; i < (!f.dir.attributes ? 0 : f.attributes ? 4 : 2); ++i) {
    add("listxattr", FileStatus::kWriteDataError, "listxattr", Left::kOld);
  }
  if (f.attributes) {
    add("getxattr", FileStatus::kWriteDataError, "getxattr user.folioset.test", Left::kOld);
    add("getxattr", FileStatus::kWriteDataError, "getxattr user.folioset.test", Left::kOld);
    add("setxattr", FileStatus::kWriteDataError, "setxattr user.folioset.test", Left::kOld);
    add("removexattr", FileStatus::kWriteDataError, "removexattr system.posix_acl_access",
        Left::kOld);
  }
  // Where the owner cannot be kept, the file becomes the saver's.
  add("fchown", FileStatus::kSaved, "", Left::kNew);
  add("fchmod", FileStatus::kWriteDataError, "fchmod", Left::kOld);
  add("fsync", FileStatus::kWriteDataError, "fsync", Left::kOld);
  // The lock on the directory, then whether the file is still the one the
  // run read, and once more right before the rename, for a program that
  // takes no lock: where the lock cannot be had, or that cannot be known,
  // the save goes on.
  add("open", FileStatus::kSaved, "", Left::kNew);
  add("flock", FileStatus::kSaved, "", Left::kNew);
  add("lstat", FileStatus::kSaved, "", Left::kNew);
  add("fstat", FileStatus::kSaved, "", Left::kNew);
  add("lstat", FileStatus::kSaved, "", Left::kNew);
  // The name, right before the rename.
  if (f.dir.unnamed_files) add("link", FileStatus::kWriteDataError, "link", Left::kOld);
  add("rename", FileStatus::kWriteDataError, "rename", Left::kOld);
  // The lock let go.
  add("close", FileStatus::kSaved, "", Left::kNew);
  // What was written, for the next save's check.
  add("fstat", FileStatus::kSaved, "", Left::kNew);
  // The old file, no longer needed.
  add("close", FileStatus::kSaved, "", Left::kNew);
  add("close", FileStatus::kNotDurable, "close", Left::kNew);
  // The new file is whole and in place, but not yet durable: reported, so
  // nobody is told a save succeeded that a crash could still undo.
  add("syncdir", FileStatus::kNotDurable, "sync directory", Left::kNew);
  return steps;
}

// A step of a load, and what its failure gives.
struct LoadStep {
  const char* op;
  FileStatus status;  // kLoaded where the step may fail without harm
  const char* said;
};

// The steps of a load of an existing file, in the order they run.
inline std::vector<LoadStep> LoadSteps() {
  // Links are followed as a save follows them, before the open.
  return {{"lstat", FileStatus::kCannotOpen, "lstat"},
          {"open", FileStatus::kCannotOpen, "open"},
          {"fstat", FileStatus::kCannotOpen, "fstat"},
          // The file locked shared while it is read: without it, the load
          // goes on.
          {"flock", FileStatus::kLoaded, ""},
          {"read", FileStatus::kReadCountError, "read"},
          {"read", FileStatus::kReadDataError, "read"},
          {"close", FileStatus::kLoaded, ""}};
}

// The faults each step is made to fail with, and the file systems it meets.
inline const SaveFault kSaveFaults[] = {
    SaveFault{"NoSpaceThreeBooks", ENOSPC, 3}, SaveFault{"IoErrorThreeBooks", EIO, 3},
    SaveFault{"TooBigThreeBooks", EFBIG, 3}, SaveFault{"NoSpaceEmptyTable", ENOSPC, 0},
    SaveFault{"IoErrorEmptyTable", EIO, 0}, SaveFault{"TooBigEmptyTable", EFBIG, 0},
    // A named temporary file from the start: each failure
    // must remove it again.
    SaveFault{"NoSpaceNamedFile", ENOSPC, 3, {false}},
    SaveFault{"IoErrorNamedFile", EIO, 3, {false}},
    // The old file's attributes copied and the directory's
    // default ACL taken off, each step failing in turn.
    SaveFault{"NoSpaceWithAttributes", ENOSPC, 3, {}, true},
    SaveFault{"NoSpaceNamedFileWithAttributes", ENOSPC, 3, {false}, true},
    // A file system without extended attributes saves as
    // any other.
    SaveFault{"NoSpaceWithoutAttributes", ENOSPC, 3, {true, 0, false}},
    SaveFault{"NoSpaceNamedFileWithoutAttributes", ENOSPC, 3, {false, 0, false}},
    // A directory that takes no new file: written in place.
    SaveFault{"NoSpaceInPlace", ENOSPC, 3, {true, EACCES}},
    SaveFault{"IoErrorInPlace", EIO, 3, {true, EACCES}},
    // A writable file (bind-mounted from elsewhere) in a
    // directory on a read-only file system: in place too.
    SaveFault{"NoSpaceInPlaceOnAReadOnlyFileSystem", ENOSPC, 3, {true, EROFS}}};

}  // namespace folioset::testing
