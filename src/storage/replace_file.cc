#include "storage/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/digest.h"
#include "storage/attributes.h"
#include "storage/directory.h"
#include "storage/in_place.h"
#include "storage/name_beside.h"
#include "storage/new_file.h"
#include "storage/open_regular.h"
#include "storage/other_version.h"
#include "storage/rename_rule.h"
#include "storage/resolve_links.h"
#include "storage/save_lock.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

// Opens the file at `path`, which `old` describes, for writing, as a plain
// truncating open would have (without the truncation), and refreshes `old`
// from it. The rename that replaces it needs only the directory's consent,
// so a write-protected file would be replaced without this check. Returns
// the descriptor, or -1 with `failure` set.
int OpenOld(FileOps& files, const std::string& path, struct stat& old, StepFailure& failure) {
  // Checked before any open: opening a device or a FIFO can act or block.
  if (!S_ISREG(old.st_mode)) {
    failure = {path, "not a regular file", 0};
    return -1;
  }
  const char* step = "";
  // Read too where allowed: a save in place puts the old header back after a
  // failure, and keeps another program's version by a copy.
  int fd = OpenRegular(files, path.c_str(), O_RDWR, old, step);
  if (fd < 0 && errno == EACCES && std::strcmp(step, "open") == 0) {
    fd = OpenRegular(files, path.c_str(), O_WRONLY, old, step);
  }
  // A refused open is named for what was asked of the file.
  if (fd < 0) failure = {path, std::strcmp(step, "open") == 0 ? "open for writing" : step, errno};
  return fd;
}

// New files tried beside the target before giving up.
constexpr int kTempTries = 100;

// The new file's name beside `target`: FOLIOSET.dat.tmp<pid>-<attempt> (the
// number keeps it apart from others).
std::string TempSuffix(int attempt) {
  return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// Errors that say a rename cannot replace this file: a mount point (a
// bind-mounted file), another user's file in a sticky directory.
bool RenameRefused(int error) {
  return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV;
}

// This run's own content, kept beside the file where another program's
// version there could not be kept and is left in place:
// FOLIOSET.dat.mine- and a name nobody can foresee.
std::string OwnSuffix(int) { return ".mine-" + UnforeseeableName(); }
constexpr int kOwnTries = 100;

// The digest of the content as the file will hold it.
std::uint64_t DigestOf(const Content& content) {
  Digest digest;
  digest.Add(content.header.data, content.header.size);
  digest.Add(content.records.data, content.records.size);
  return digest.Value();
}

// Keeps `content` beside `target` in a new file of its own, made as a save
// makes its new file and left 0600: it may be the books of a file only
// some could read. Sets `c.own`, or `c.own_not_kept`.
void KeepOwnAside(FileOps& files, const std::string& target, const Content& content, Conflict& c) {
  NewFile own{OwnSuffix, kOwnTries};
  std::string step;
  if (!CreateNewFile(files, target, own, step)) {
    c.own_not_kept = {own.name, step, errno};
    return;
  }
  const char* failed = nullptr;
  if (!WriteFull(files, own.fd, content.header.data, content.header.size) ||
      !WriteFull(files, own.fd, content.records.data, content.records.size)) {
    failed = "write";
  } else if (files.Fsync(own.fd) != 0) {
    failed = "fsync";
  } else if (!NameNewFile(files, target, own)) {
    failed = "link";
  }
  if (failed != nullptr) c.own_not_kept = {own.name, failed, errno};
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(own.fd) != 0 && failed == nullptr) {
    failed = "close";
    c.own_not_kept = {own.name, failed, errno};
  }
  const std::string dir = DirectoryOf(target);
  if (failed == nullptr && !SyncDirectory(files, dir)) {
    failed = "sync directory";
    c.own_not_kept = {dir, failed, errno};
  }
  if (failed == nullptr) {
    c.own = own.name;
  } else if (own.named) {
    files.Unlink(own.name.c_str());
  }
}

// The outcome of a save that left another program's version in place:
// failed, the file as that program left it, with what was kept.
ReplaceOutcome LeftInPlace(const std::string& target, const Conflict& conflict) {
  ReplaceOutcome outcome;
  outcome.result = Replaced::kFailed;
  outcome.failed_piece = 1;
  outcome.target = target;
  outcome.failure = conflict.not_kept;
  outcome.conflict = conflict;
  return outcome;
}

// Whether the file at `target` is still the one open as `fd`, as far as can
// be told: where it cannot, it is taken to be.
bool StillOpened(FileOps& files, const std::string& target, int fd) {
  struct stat at, opened;
  return files.Lstat(target.c_str(), &at) != 0 || files.Fstat(fd, &opened) != 0 ||
         (at.st_dev == opened.st_dev && at.st_ino == opened.st_ino);
}

// The outcome of a save in place that found another still writing the file
// in place after the wait: failed, the file left to that save. A data
// file's books (`keep_own`) are kept beside it, as for a version that
// cannot be kept.
ReplaceOutcome BusyInPlace(FileOps& files, const std::string& target, const Content& content,
                           InPlaceCause cause, const StepFailure& refusal, bool keep_own) {
  const StepFailure busy{target, kBeingWrittenInPlaceStep, 0};
  ReplaceOutcome outcome;
  if (keep_own) {
    Conflict conflict;
    conflict.found = true;
    conflict.left = true;
    conflict.not_kept = busy;
    KeepOwnAside(files, target, content, conflict);
    outcome = LeftInPlace(target, conflict);
  } else {
    outcome.result = Replaced::kFailed;
    outcome.failed_piece = 0;
    outcome.target = target;
    outcome.failure = busy;
  }
  outcome.in_place = cause;
  outcome.refusal = refusal;
  return outcome;
}

// Writes the file open as `old_fd` in place, for `cause` (with `refusal`,
// what refused), after keeping another program's version found there by a
// copy: a link would change with the file. The lock is held from the check
// to the last write.
ReplaceOutcome SaveInPlace(FileOps& files, const std::string& target, int old_fd, off_t old_size,
                           const Content& content, InPlaceCause cause, const StepFailure& refusal,
                           FileIdentity* identity) {
  // The file itself is locked until the last write: another save in place,
  // by whatever path it came, waits for this one, and readers do not read
  // it half done. One that still holds it after the wait is not written
  // over.
  if (LockWithin(files, old_fd, LOCK_EX) == Locked::kWaitedOut) {
    files.Close(old_fd);
    return BusyInPlace(files, target, content, cause, refusal, identity != nullptr);
  }
  Conflict conflict;
  std::optional<SaveLock> lock;
  if (identity != nullptr) {
    lock.emplace(files, DirectoryOf(target));
    bool may = KeepOtherVersions(files, target, old_fd, *identity, false, conflict);
    // Another program renamed its file over the one open here: writing this
    // one would save to no name, and that version stays where it is.
    if (may && !StillOpened(files, target, old_fd)) {
      conflict.found = true;
      conflict.left = true;
      conflict.not_kept = {target, "replaced by another file during the save", 0};
      may = false;
    }
    if (!may) {
      files.Close(old_fd);
      KeepOwnAside(files, target, content, conflict);
      ReplaceOutcome outcome = LeftInPlace(target, conflict);
      outcome.in_place = cause;
      outcome.refusal = refusal;
      outcome.lock_waited_out = lock->waited_out();
      return outcome;
    }
  }
  ReplaceOutcome outcome = WriteInPlace(files, old_fd, target, old_size, content, identity);
  if (outcome.result == Replaced::kDone && identity != nullptr) {
    identity->has_digest = true;
    identity->digest = DigestOf(content);
  }
  outcome.target = target;
  outcome.in_place = cause;
  outcome.refusal = refusal;
  outcome.conflict = conflict;
  outcome.lock_waited_out = lock.has_value() && lock->waited_out();
  return outcome;
}

}  // namespace

ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  FileIdentity* identity) {
  ReplaceOutcome outcome;
  std::string target;
  bool replacing;
  struct stat old;
  const char* link_step = "";
  if (!ResolveLinks(files, path, target, replacing, old, link_step)) {
    outcome.failure = {target, link_step, errno};
    outcome.result = Replaced::kRefused;
    return outcome;
  }
  // The old file stays open until the new one is in place: its attributes are
  // read from it, and where no rename can replace it, it is written in place.
  outcome.target = target;
  int old_fd = -1;
  if (replacing) {
    old_fd = OpenOld(files, target, old, outcome.failure);
    if (old_fd < 0) {
      outcome.result = Replaced::kRefused;
      return outcome;
    }
    if (content.refuse_others_in_shared && SharedDirectoryForbids(files, target, old.st_uid)) {
      files.Close(old_fd);
      outcome.failure = {target, kOthersFileStep, 0};
      outcome.result = Replaced::kRefused;
      return outcome;
    }
  }
  if (replacing) {
    const RenameRule rule = JudgeRename(files, target, old);
    if (rule.in_place != InPlaceCause::kNone) {
      return SaveInPlace(files, target, old_fd, old.st_size, content, rule.in_place, rule.refusal,
                         identity);
    }
  }

  NewFile temp{TempSuffix, kTempTries};
  std::string step;
  if (!CreateNewFile(files, target, temp, step)) {
    const int error = errno;
    // What the rule could not foresee (an LSM's refusal, say) is found out
    // here: the file is then written in place all the same.
    if (replacing && DirectoryRefuses(error)) {
      return SaveInPlace(files, target, old_fd, old.st_size, content, InPlaceCause::kNewFileRefused,
                         {temp.name, step, error}, identity);
    }
    if (old_fd >= 0) files.Close(old_fd);
    outcome.failure = {temp.name, step, error};
    outcome.result = Replaced::kRefused;
    return outcome;
  }
  // Keeps a failed step's reason; the clean-up's own errors do not replace it.
  std::string failed_file = temp.name;
  auto fail = [&](const std::string& what, std::size_t piece) {
    outcome.failure = {failed_file, what, errno};
    outcome.result = Replaced::kFailed;
    outcome.failed_piece = piece;
  };

  if (!WriteFull(files, temp.fd, content.header.data, content.header.size)) {
    fail("write", 0);
  } else if (!WriteFull(files, temp.fd, content.records.data, content.records.size)) {
    fail("write", 1);
  } else if (replacing) {
    if (!KeepIdentity(files, old_fd, target, old, temp, failed_file, step)) {
      fail(step, 1);
    }
    failed_file = temp.name;
  } else if (files.Fchmod(temp.fd, NewFileMode(files, DirectoryOf(target))) != 0) {
    fail("fchmod", 1);
  }
  if (outcome.result == Replaced::kDone && files.Fsync(temp.fd) != 0) fail("fsync", 1);
  // Another program's version is looked for as late as can be, right before
  // the rename, and kept by a link that the rename leaves in place; the lock
  // makes the check, the keeping and the rename one step among the project's
  // programs.
  std::optional<SaveLock> lock;
  if (outcome.result == Replaced::kDone && identity != nullptr) {
    lock.emplace(files, DirectoryOf(target));
    outcome.lock_waited_out = lock->waited_out();
    if (!KeepOtherVersions(files, target, old_fd, *identity, true, outcome.conflict)) {
      // That version stays, and the new file is this run's content kept
      // beside it: under a name of its own where it can be given one, else
      // under the one it has where the file system made it named.
      Conflict& c = outcome.conflict;
      std::string name;
      if (FirstFreeName(
              target, OwnSuffix, kOwnTries,
              [&](const std::string& n) { return files.LinkOpenFile(temp.fd, n.c_str()); }, name)) {
        if (temp.named) files.Unlink(temp.name.c_str());
        c.own = name;
      } else if (temp.named) {
        c.own = temp.name;
      } else {
        c.own_not_kept = {DirectoryOf(target), "link", errno};
      }
      lock.reset();
      files.Close(temp.fd);
      if (old_fd >= 0) files.Close(old_fd);
      SyncDirectory(files, DirectoryOf(target));
      const bool waited = outcome.lock_waited_out;
      outcome = LeftInPlace(target, c);
      outcome.lock_waited_out = waited;
      return outcome;
    }
  }
  // The name comes last, right before the rename and after the check, so
  // that a crash or a kill before it leaves no file behind, and one between
  // the two the least room to strand the named file.
  if (outcome.result == Replaced::kDone && !temp.named && !NameNewFile(files, target, temp)) {
    fail("link", 1);
  }
  if (outcome.result == Replaced::kDone && files.Rename(temp.name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    lock.reset();
    if (replacing && RenameRefused(error)) {
      files.Close(temp.fd);
      files.Unlink(temp.name.c_str());
      // A link to the file would change with it in place: a copy instead.
      if (!outcome.conflict.kept.empty()) files.Unlink(outcome.conflict.kept.c_str());
      for (const std::string& later : outcome.conflict.later) files.Unlink(later.c_str());
      return SaveInPlace(files, target, old_fd, old.st_size, content, InPlaceCause::kRenameRefused,
                         {target, "rename", error}, identity);
    }
    fail("rename", 1);
  }
  lock.reset();
  if (outcome.result == Replaced::kDone && identity != nullptr) {
    // The rename changed the new file's change time: its identity is taken
    // after it.
    struct stat now;
    *identity = files.Fstat(temp.fd, &now) == 0 ? FileIdentity::Of(now) : FileIdentity{true};
    identity->has_digest = true;
    identity->digest = DigestOf(content);
  }
  if (old_fd >= 0) files.Close(old_fd);
  // close is never retried: after EINTR the descriptor may already be gone.
  // The content was synced, so a failure now is the file system's late word
  // on it, reported with the new file already in place.
  if (files.Close(temp.fd) != 0 && outcome.result == Replaced::kDone) {
    outcome.failure = {target, "close", errno};
    outcome.result = Replaced::kNotDurable;
  }
  if (outcome.result == Replaced::kFailed) {
    if (temp.named) files.Unlink(temp.name.c_str());
    return outcome;
  }
  // The new file is in place; without this sync a crash could still bring the
  // old one back, so a failure here is reported rather than called a success.
  const std::string dir = DirectoryOf(target);
  if (!SyncDirectory(files, dir) && outcome.result == Replaced::kDone) {
    outcome.failure = {dir, "sync directory", errno};
    outcome.result = Replaced::kNotDurable;
  }
  return outcome;
}

}  // namespace folioset
