// Replacing the whole content of a file so that a failure or a crash leaves
// the old content or the new one, never a mixture, and the file keeps whose
// it is, its permission bits and its extended attributes (ACL included):
// what a replacement is given (Content, the version last seen), what it
// returns (ReplaceOutcome, as facts for the faces to put into words), and
// the one rule for whether it renames.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "storage/file_ops.h"
#include "storage/step.h"

namespace folioset {

// ---- What a replacement is given ----

// A run of bytes of the new content.
struct Piece {
  const void* data;
  std::size_t size;
};

// The new content: a header, then records of one size, because a save in
// place (in_place.h) orders its writes by record. Content without that
// shape, such as a web page, is one record of its own length.
// In place, `refused_header` (as long as `header`) stands in the header's
// place while the records change, so that a save cut short leaves a file its
// readers refuse. The first `place_bytes` of a record say its place (a
// book's number); the rest says which record it is, so that a save in place
// can tell where each record came from.
struct Content {
  Piece header;
  Piece records;
  std::size_t record_bytes;
  Piece refused_header;
  std::size_t place_bytes;
  // Another user's file in a sticky world-writable directory refused rather
  // than written: for a content that must reach no file another user made
  // ready for it.
  bool refuse_others_in_shared;
  // In place, the cut to the new length comes before the true header, not
  // after: for readers that know no count, the old tail must not stand
  // under the new header.
  bool cut_before_header = false;
};

// One version of a file as a run last saw it (fstat of the file open, and
// the digest of its bytes where the run read or wrote them whole), for a
// save to tell whether another program has changed it since. Much that
// leaves the bytes alone changes the stat's part (chmod, touch -a, an
// extended attribute, another hard link): where the digest is known, the
// bytes decide.
struct FileIdentity {
  bool exists = false;  // false: the run found no file there
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  bool has_digest = false;
  std::uint64_t digest = 0;

  static FileIdentity Of(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
  }
  // Whether `st` describes this very version, as fstat sees it.
  bool Is(const struct stat& st) const {
    return exists && device == st.st_dev && inode == st.st_ino && size == st.st_size &&
           modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec &&
           changed.tv_sec == st.st_ctim.tv_sec && changed.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// ---- What it returns ----

// A step on a file that failed or was refused, as words/step_words.h tells it.
struct StepFailure {
  std::string file;         // the data file, its directory or a file beside it
  Step step = Step::kNone;  // the call or check that failed or refused
  int error = 0;            // errno; 0 for a step refused for no reason of the system's
  std::string detail;       // what the step was about, where it names one (an attribute)

  StepFailure() = default;
  StepFailure(std::string on, Step what, int errno_value, std::string about = {})
      : file(std::move(on)), step(what), error(errno_value), detail(std::move(about)) {}
  bool happened() const { return step != Step::kNone; }
};

// Sets `failed`, if asked for, to StepFailure{file, step, error}.
inline void NoteFailure(StepFailure* failed, const std::string& file, Step step, int error) {
  if (failed != nullptr) *failed = StepFailure{file, step, error};
}

enum class Replaced {
  kDone,
  // The file may not be changed (not a regular file, not writable), or no
  // file for the new content could be made: nothing changed.
  kRefused,
  // A step failed before the new content was in place. Where the file is
  // replaced by a rename, the old content is left whole; in place, see torn.
  kFailed,
  // The new content is in place, but closing it or syncing its directory
  // failed, so the system has not confirmed that it would survive a crash.
  kNotDurable,
};

// The part of the content whose writing failed, for kFailed.
enum class Part {
  kHeader,  // the header, or the room for the content
  kRest,    // the records, or a later step
};

// Why a save wrote the file in place instead of renaming a new one over it.
enum class InPlaceCause {
  kNone,  // it did not: a rename replaced the file
  // Known before anything was written (JudgeRename):
  kMountedApart,          // mounted apart from its directory, as a bind-mounted file is
  kStickyNotOwner,        // another user's file in a sticky directory
  kDirectoryNotWritable,  // the directory may not be written by this user (`refusal`)
  // Found out by trying, where the rule could not foresee it:
  kNewFileRefused,  // the directory refused the new file (`refusal`)
  kRenameRefused,   // the rename over the file was refused (`refusal`)
};

// Another program's version of the file, found by a save where the run had
// last read or written other bytes (or none). It is replaced only once kept;
// where it cannot be, it is left in place, the save fails, and the save's own
// content is kept beside it instead.
struct Conflict {
  // Why a version was left in place, not replaced.
  enum class Left {
    kNo,
    kNotKept,      // it could not be kept: `not_kept` says why
    kRenamedOver,  // in place: another file was renamed over the one being written
  };
  bool found = false;
  bool appeared = false;  // the run had found no file there
  std::string kept;       // the name that version is kept under; empty if it could not be
  StepFailure not_kept;   // the step that failed; for kRenamedOver, only the file
  // Versions saved by yet another program while the first was being kept,
  // found right before the replacement, and kept under these names.
  std::vector<std::string> later;
  // For a version left in place: the name the save's own content is kept
  // under, or, where empty, why it could not be.
  Left left = Left::kNo;
  std::string own;
  StepFailure own_not_kept;
};

struct ReplaceOutcome {
  Replaced result = Replaced::kDone;
  Part failed_part = Part::kHeader;  // for kFailed
  std::string target;  // the file replaced, links followed; empty where they could not be
  // Whether, and why, the file was written in place; for the last three
  // causes, `refusal` is what refused.
  InPlaceCause in_place = InPlaceCause::kNone;
  StepFailure refusal;
  // In place, a failure came after the old content had begun to change and
  // could not be put back: the file may be torn.
  bool torn = false;
  // For any result but kDone: the step that failed.
  StepFailure failure;
  Conflict conflict;
  // Another process held the directory's lock for the whole wait, and the
  // save went on without it.
  bool lock_waited_out = false;
};

// ---- The replacement ----

// Replaces the content of the file at `path` (links followed) with
// `content`. Only a regular file or a missing one is replaced, and only if
// the user could have opened it for writing; its owner where the system
// allows, permission bits and extended attributes (ACL included) stay.
//
// The new content goes to a file beside it (beside.h), which is synced,
// named and renamed over the old one, and the directory synced: a failure
// up to the rename leaves the old file byte for byte and nothing beside it.
// Where no rename can replace the file (SaveRenames), or making the new
// file or the rename is refused all the same, the file is written in place
// (in_place.h); the outcome says so and why, and whether a failure there
// may have torn it.
//
// Where `identity` is given, it is the version the run last read or wrote
// (or that it found none). Under an advisory lock on the file's directory
// (no lock file is made), the file is checked against it: where its bytes
// differ, that version is first kept beside it by a synced copy, as
// `path`.conflict, or `path`.conflict- and sixteen hex digits where that is
// taken. Right before the rename (in place: the first write) it is checked
// once more, for a program that takes no lock. On success, `identity`
// becomes the version written.
//
// For a result other than kDone, `failure` names the file (the target, its
// directory or the new file), the step and errno.
ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  FileIdentity* identity = nullptr);

// ---- The file's own lock, and reading as a save would ----

// Only a save in place locks the data file itself (flock), from before the
// check for another program's version to the last write: a file
// bind-mounted at two paths has two directories, but is one file. Readers
// take it shared while they read, so that they never read a save in place
// half done. No lock is held between commands.

// What a wait for a lock ended in.
enum class Locked {
  kHeld,       // taken
  kNoLocks,    // the file system has no locks (or the call failed): none to wait for
  kWaitedOut,  // another process held it for the whole wait
};

// Opens the data file at `path` for reading (as OpenRegular does, `st` and
// `step` as it sets them) only where a save would reach it: links followed
// as a save follows them, so that another user's link in a shared
// directory, which a save refuses, is not read through either, whatever the
// kernel's fs.protected_symlinks says; the file reached is then opened
// without following a link put in its place since. A path with nothing
// there is opened as it is, as a plain open would. The file is then locked
// shared, so that a save in place under way is waited for rather than read
// half done (`st` then describes the file as it left it); `locked`, where
// given, says how that wait ended.
int OpenDataForReading(FileOps& files, const char* path, struct stat& st, Step& step,
                       Locked* locked = nullptr);

// Adds the `size` bytes of the file open as `fd` from `at` to `digest`:
// false where they cannot all be read.
bool AddFileBytes(FileOps& files, int fd, off_t at, off_t size, Digest& digest);

// Whether a save of `path` will replace it by a rename, by the rule the
// replacement follows: no rename can replace a file mounted apart from its
// directory (a bind-mounted file; without mount ids, one from another file
// system), another user's file in a sticky directory unless this user owns
// the directory or is root, or a file in a directory this user may not
// write. `file` describes the file as the caller read it; a file that is no
// longer that one gives false. False where in doubt. A repair asks it, to
// keep the damaged file by a link only where the save will rename (a link
// to a file written in place would change with it).
bool SaveRenames(FileOps& files, const char* path, const struct stat& file);

}  // namespace folioset
