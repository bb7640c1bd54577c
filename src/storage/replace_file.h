// Replacing the whole content of a file so that a failure or a crash leaves
// the old content or the new one, never a mixture, and the file keeps whose
// it is, its permission bits and its extended attributes (ACL included):
// what a replacement is given (Content, the version last seen), what it
// returns (ReplaceOutcome, as facts for the faces to put into words), and
// the one rule for whether it renames.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/file_ops.h"
#include "storage/step.h"

namespace folioset {

// ---- What a replacement is given ----

// A run of bytes of the new content.
struct Piece {
  const void* data;
  std::size_t size;
};

// The new content: not free-form, but a header followed by records of one
// size, because a save that must write the file in place (in_place.h)
// orders its writes by record, so that a save cut short leaves whole
// records and a header its readers refuse. Content without that shape, such
// as a web page, is one record of its own length (WholeContent).
// Where the file is written in place, `refused_header` (as long as
// `header`) stands in the header's place while the records change, so that
// a save cut short there leaves a file its readers refuse, never one that
// passes for a content nobody saved. `place_bytes`, at the start of each
// record, say its place (a book's number) and change when it moves; the
// rest says which record it is, so that a save in place can tell where each
// record came from.
struct Content {
  Piece header;
  Piece records;
  std::size_t record_bytes;
  Piece refused_header;
  std::size_t place_bytes;
  // Whether another user's file in a sticky world-writable directory is
  // refused rather than written (SharedDirectoryForbids): set for a content
  // that must reach no file another user made ready for it.
  bool refuse_others_in_shared;
  // In place, the file is cut to its new length before the true header is
  // written rather than after: for a content whose readers know no count, a
  // header written before the cut would stand over the old content's tail.
  bool cut_before_header = false;
};

// Content that is one whole, with no header: written in place, it goes in
// one piece.
inline Content WholeContent(const void* data, std::size_t size) {
  return {{nullptr, 0}, {data, size}, std::max<std::size_t>(size, 1), {nullptr, 0}, 0, false};
}

// One version of a file as a run last saw it, for a save to find out
// whether another program has changed the file since: from fstat of the
// file open, and the digest (base/digest.h) of its bytes where the run read
// or wrote them whole. Another program that replaces or rewrites the file
// changes the stat's part; so does much that leaves the bytes alone (chmod,
// touch -a, an extended attribute, another hard link): where the digest is
// known, the bytes decide.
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

// A step on a file that failed or was refused: the facts of the one line a
// failure is told in (words/step_words.h).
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
// last read or written other bytes (or none). Such a version is never
// replaced unless it is kept: where it cannot be, the file is left as it is
// and the save's own content is kept beside it instead, and the save fails.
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
  // A version saved by yet another program while the first was being kept,
  // found right before the replacement, and kept under this name.
  std::vector<std::string> later;
  // A version left in place: the file was not replaced, and the save's own
  // content is kept as `own`, or, where empty, could not be kept either
  // (`own_not_kept`).
  Left left = Left::kNo;
  std::string own;
  StepFailure own_not_kept;
};

struct ReplaceOutcome {
  Replaced result = Replaced::kDone;
  Part failed_part = Part::kHeader;  // for kFailed
  // The file replaced, symbolic links followed; empty where they could not be.
  std::string target;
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
  // The lock that makes the check and the replacement one step among the
  // project's programs was held by another process for the whole wait
  // (FileOps::LockWaitMilliseconds), and the save went on without it.
  bool lock_waited_out = false;
};

// ---- The replacement ----

// Replaces the content of the file at `path` (or, if it is a symbolic link,
// the file it leads to) with `content`. Only a regular file or a missing one
// is replaced, and only if the user could have opened it for writing.
//
// The new content goes to a file beside it, made with mode 0600 (a first
// save: 0666 less the umask, as the kernel gives a new file), unnamed where
// the file system allows, which gets the old file's extended attributes,
// owner and permission bits once the content is written; it is then synced,
// named and renamed over the old one, and the directory synced.
//
// Where JudgeRename says that no rename can replace the file, or where
// making the new file or the rename is refused all the same, the file is
// written in place (in_place.h gives the order of the writes). The outcome
// says so and why (`in_place`, `refusal`), and, for a failure there,
// whether the file may now be torn.
//
// Where `identity` is given, it is the version of the file the run last
// read or wrote (or that it found none). Holding an advisory lock on the
// file's directory (flock: no lock file, and the data file itself is never
// locked), the file is checked against it: where its bytes differ, that
// version is first kept beside it by a synced copy, as `path`.conflict, or
// `path`.conflict- and sixteen hex digits where that is taken. Right before
// the rename (in place: the first write) it is checked once more, for a
// program that takes no lock. Where a version cannot be kept, it is not
// replaced: the save fails, and its own content is kept beside the file
// instead, as `path`.mine- and sixteen hex digits. On success, `identity`
// becomes the version just written.
//
// For a result other than kDone, the outcome's `failure` names the file
// (the target, its directory or the new file beside it), the step and errno.
ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  FileIdentity* identity = nullptr);

// ---- The file's own lock, and reading as a save would ----

// During a save in place, and only then, the data file itself is locked
// (flock on its own descriptor), from before the check for another
// program's version to the last write: the directory of a file
// bind-mounted at two paths is two directories, but the file is one.
// Readers take it shared while they read, so that they never read a save
// in place half done. No lock is held between commands, and none on the
// file for a save by rename.

// What a wait for a lock ended in.
enum class Locked {
  kHeld,       // taken
  kNoLocks,    // the file system has no locks (or the call failed): none to wait for
  kWaitedOut,  // another process held it for the whole wait
};

// Takes `operation` (LOCK_EX or LOCK_SH) on the open file or directory `fd`,
// waiting for it at most FileOps::LockWaitMilliseconds. Closing `fd` lets go
// of it. `waited`, where given, says whether another held it at first.
Locked LockWithin(FileOps& files, int fd, int operation, bool* waited = nullptr);

// Opens the data file at `path` for reading (as OpenRegular does, `st` and
// `step` as it sets them) only where a save would reach it: links followed
// as a save follows them, so that another user's link in a shared
// directory, which a save refuses, is not read through either, whatever the
// kernel's fs.protected_symlinks says; the file reached is then opened
// without following a link put in its place since. A path with nothing
// there is opened as it is, as a plain open would.
int OpenDataForReading(FileOps& files, const char* path, struct stat& st, Step& step);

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
