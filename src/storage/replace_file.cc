#include "storage/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "storage/attributes.h"
#include "storage/directory.h"
#include "storage/in_place.h"
#include "storage/new_file.h"
#include "storage/open_regular.h"
#include "storage/other_version.h"
#include "storage/rename_rule.h"
#include "storage/resolve_links.h"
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

// Writes the file open as `old_fd` in place, for `cause` (with `refusal`,
// what refused), after keeping another program's version found there by a
// copy: a link would change with the file.
ReplaceOutcome SaveInPlace(FileOps& files, const std::string& target, int old_fd, off_t old_size,
                           const Content& content, InPlaceCause cause, const StepFailure& refusal,
                           FileIdentity* identity) {
  Conflict conflict;
  if (identity != nullptr) KeepOtherVersion(files, target, old_fd, *identity, false, conflict);
  ReplaceOutcome outcome = WriteInPlace(files, old_fd, target, old_size, content, identity);
  outcome.target = target;
  outcome.in_place = cause;
  outcome.refusal = refusal;
  outcome.conflict = conflict;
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
  // The name comes last, so that a crash before this leaves no file behind.
  if (outcome.result == Replaced::kDone && !temp.named && !NameNewFile(files, target, temp)) {
    fail("link", 1);
  }
  // Another program's version is looked for as late as can be, right before
  // the rename, and kept by a link that the rename leaves in place.
  if (outcome.result == Replaced::kDone && identity != nullptr) {
    KeepOtherVersion(files, target, old_fd, *identity, true, outcome.conflict);
  }
  // The rename follows the naming at once, which leaves a crash the least
  // room to strand the named file.
  if (outcome.result == Replaced::kDone && files.Rename(temp.name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    if (replacing && RenameRefused(error)) {
      files.Close(temp.fd);
      files.Unlink(temp.name.c_str());
      // A link to the file would change with it in place: a copy instead.
      if (!outcome.conflict.kept.empty()) files.Unlink(outcome.conflict.kept.c_str());
      return SaveInPlace(files, target, old_fd, old.st_size, content, InPlaceCause::kRenameRefused,
                         {target, "rename", error}, identity);
    }
    fail("rename", 1);
  }
  if (outcome.result == Replaced::kDone && identity != nullptr) {
    // The rename changed the new file's change time: its identity is taken
    // after it.
    struct stat now;
    *identity = files.Fstat(temp.fd, &now) == 0 ? FileIdentity::Of(now) : FileIdentity{true};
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
