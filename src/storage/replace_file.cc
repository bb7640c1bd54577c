// A save, top to bottom: ReplaceFileContent at the end of this file runs its
// steps in the order they happen; the pieces above it are each one step.
#include "storage/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/digest.h"
#include "storage/beside.h"
#include "storage/in_place.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

// ---- The file a plain open of the path reaches ----

// The links Linux follows for one path before it gives up (MAXSYMLINKS).
constexpr int kMostLinkHops = 40;

// Whether `path` lies in a sticky directory that every user may write (/tmp)
// and `owner`, whose link or file it is, is neither this user nor the
// directory's owner: such a link is not followed, such a file not written
// by a save that must reach only its user's own files, as the kernel
// refuses them to a plain open (fs.protected_symlinks, fs.protected_regular).
bool SharedDirectoryForbids(FileOps& files, const std::string& path, uid_t owner) {
  struct statx dir;
  if (files.Statx(DirectoryOf(path).c_str(), STATX_MODE | STATX_UID, &dir) != 0) return false;
  const bool shared = (dir.stx_mode & S_ISVTX) != 0 && (dir.stx_mode & S_IWOTH) != 0;
  return shared && owner != ::geteuid() && owner != dir.stx_uid;
}

// Follows symbolic links from `path` to the file a plain open would reach,
// the one a save replaces. `exists` tells whether something is there, and
// `st` then describes it. False, with errno and `step` set, if a link
// cannot be read, or, with errno 0, where it is another user's link in a
// shared directory, which the kernel would not follow either: it does not
// see the links followed here.
bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, Step& step) {
  resolved = path;
  exists = false;
  for (int hop = 0; hop < kMostLinkHops; ++hop) {
    if (files.Lstat(resolved.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it.
      if (errno == ENOENT) return true;
      step = Step::kLstat;
      return false;
    }
    exists = !S_ISLNK(st.st_mode);
    if (exists) return true;
    if (SharedDirectoryForbids(files, resolved, st.st_uid)) {
      errno = 0;
      step = Step::kOthersLink;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t len = files.Readlink(resolved.c_str(), target, sizeof target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof target) {
      if (len >= 0) errno = ENAMETOOLONG;
      step = Step::kReadlink;
      return false;
    }
    if (len == 0) {
      errno = ENOENT;
      step = Step::kReadlink;
      return false;
    }
    std::string next(target, static_cast<std::size_t>(len));
    if (next[0] != '/') {
      const std::size_t slash = resolved.rfind('/');
      if (slash != std::string::npos) next = resolved.substr(0, slash + 1) + next;
    }
    resolved = std::move(next);
  }
  errno = ELOOP;
  step = Step::kLstat;
  return false;
}

// Opens the file at `path`, which `old` describes, for writing, as a plain
// truncating open would have (without the truncation), and refreshes `old`
// from it. The rename that replaces it needs only the directory's consent,
// so a write-protected file would be replaced without this check. Returns
// the descriptor, or -1 with `failure` set.
int OpenOld(FileOps& files, const std::string& path, struct stat& old, StepFailure& failure) {
  // Checked before any open: opening a device or a FIFO can act or block.
  if (!S_ISREG(old.st_mode)) {
    failure = {path, Step::kNotRegularFile, 0};
    return -1;
  }
  Step step = Step::kNone;
  // Read too where allowed: a save in place puts the old header back after a
  // failure, and another program's version is kept by a copy.
  int fd = OpenRegular(files, path.c_str(), O_RDWR, old, step);
  if (fd < 0 && errno == EACCES && step == Step::kOpen) {
    fd = OpenRegular(files, path.c_str(), O_WRONLY, old, step);
  }
  // A refused open is named for what was asked of the file.
  if (fd < 0) failure = {path, step == Step::kOpen ? Step::kOpenForWriting : step, errno};
  return fd;
}

// ---- Rename, or in place ----

// Errors that say the directory takes no new file from this user, as opposed
// to a failing file system: a file that may be written is then written in
// place.
bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Errors that say a rename cannot replace this file: a mount point (a
// bind-mounted file), another user's file in a sticky directory.
bool RenameRefused(int error) {
  return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV;
}

struct RenameRule {
  // False where the directory could not be looked at: the save then tries
  // the rename and finds out.
  bool known = true;
  // kNone: a rename can replace the file. Else one of the causes known
  // beforehand, with `refusal` for kDirectoryNotWritable.
  InPlaceCause in_place = InPlaceCause::kNone;
  StepFailure refusal;
};

// The rule of SaveRenames for `target` (links followed), which `old`
// describes. It cannot foresee everything: where the directory then
// refuses the new file, or the rename is refused, the save goes in place
// all the same.
RenameRule JudgeRename(FileOps& files, const std::string& target, const struct stat& old) {
  RenameRule rule;
  const std::string dir = DirectoryOf(target);
  struct statx dir_x, file_x;
  if (files.Statx(dir.c_str(), STATX_MODE | STATX_UID | STATX_MNT_ID, &dir_x) != 0) {
    rule.known = false;
    return rule;
  }
  const bool by_mount = files.Statx(target.c_str(), STATX_MNT_ID, &file_x) == 0 &&
                        (file_x.stx_mask & dir_x.stx_mask & STATX_MNT_ID) != 0;
  // A file mounted apart from its directory: bind-mounted into place, as
  // container volumes are. Without mount ids, only one from another file
  // system shows.
  if (by_mount ? file_x.stx_mnt_id != dir_x.stx_mnt_id
               : makedev(dir_x.stx_dev_major, dir_x.stx_dev_minor) != old.st_dev) {
    rule.in_place = InPlaceCause::kMountedApart;
    return rule;
  }
  // In a sticky directory only the file's owner, the directory's owner or
  // root may rename over the file.
  const uid_t me = ::geteuid();
  if ((dir_x.stx_mode & S_ISVTX) != 0 && me != 0 && old.st_uid != me && dir_x.stx_uid != me) {
    rule.in_place = InPlaceCause::kStickyNotOwner;
    return rule;
  }
  if (files.Access(dir.c_str(), W_OK) != 0 && DirectoryRefuses(errno)) {
    rule.in_place = InPlaceCause::kDirectoryNotWritable;
    rule.refusal = {dir, Step::kNotWritable, errno};
  }
  return rule;
}

// ---- Locks ----

double Now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes `operation` (LOCK_EX or LOCK_SH) on the open file or directory `fd`,
// waiting for it at most FileOps::LockWaitMilliseconds. Closing `fd` lets go
// of it. `waited`, where given, says whether another held it at first.
Locked LockWithin(FileOps& files, int fd, int operation, bool* waited = nullptr) {
  if (waited != nullptr) *waited = false;
  // Tried again and again rather than waited for in flock: a blocking wait
  // has no bound, and an alarm to end it would be a signal the console
  // handles for its own ends. Another save holds it for milliseconds.
  const double until = Now() + files.LockWaitMilliseconds() / 1000.0;
  long pause_ns = 1000000;
  for (;;) {
    if (files.Flock(fd, operation | LOCK_NB) == 0) return Locked::kHeld;
    if (errno != EWOULDBLOCK) return Locked::kNoLocks;
    if (waited != nullptr) *waited = true;
    if (Now() >= until) return Locked::kWaitedOut;
    const struct timespec pause = {0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 16000000) pause_ns *= 2;
  }
}

// The lock that makes a save's check for another program's version, the
// keeping of that version and the replacement one step among the project's
// programs: flock on the file's directory, which exists anyway, so that no
// lock file is ever made. The descriptor that holds it; -1 where the
// directory cannot be opened or locked (no read permission on it, a file
// system without locks) or another held it for the whole wait
// (`waited_out`): the save goes on without it, and only the wait is worth a
// word.
int LockDirectory(FileOps& files, const std::string& dir, bool& waited_out) {
  const int fd = files.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const Locked locked = LockWithin(files, fd, LOCK_EX);
  if (locked == Locked::kHeld) return fd;
  waited_out = locked == Locked::kWaitedOut;
  files.Close(fd);
  return -1;
}

// ---- Another program's version ----

// The digest of the content as the file will hold it.
std::uint64_t DigestOf(const Content& content) {
  Digest digest;
  digest.Add(content.header.data, content.header.size);
  digest.Add(content.records.data, content.records.size);
  return digest.Value();
}

// The digest of the first `size` bytes of the file open as `fd`; false
// where they cannot all be read.
bool DigestOfFile(FileOps& files, int fd, off_t size, std::uint64_t& value) {
  Digest digest;
  if (!AddFileBytes(files, fd, 0, size, digest)) return false;
  value = digest.Value();
  return true;
}

// The versions this run has kept beside a file, by their bytes: one found
// again (another user's link swapped back and forth, a program that saves
// the same list over and over) is kept once, not once a save.
struct Kept {
  std::string target;
  off_t size;
  std::uint64_t digest;
  std::string name;
};
std::vector<Kept>& KeptThisRun() {
  static std::vector<Kept> kept;
  return kept;
}

// The name this run kept `size` bytes with `digest` under beside `target`,
// where that file (no link put in its place) still holds them; else empty.
std::string KeptAlready(FileOps& files, const std::string& target, off_t size,
                        std::uint64_t digest) {
  for (const Kept& k : KeptThisRun()) {
    if (k.target != target || k.size != size || k.digest != digest) continue;
    struct stat st;
    Step step = Step::kNone;
    const int fd = OpenRegular(files, k.name.c_str(), O_RDONLY | O_NOFOLLOW, st, step);
    if (fd < 0) continue;
    std::uint64_t now = 0;
    const bool same = st.st_size == size && DigestOfFile(files, fd, size, now) && now == digest;
    files.Close(fd);
    if (same) return k.name;
  }
  return {};
}

// One look at the file at `target` for another program's version: where
// its bytes differ from `known` (a change of its metadata alone leaves the
// books as they were), or a file appeared where there was none, that
// version is kept beside it by a synced copy, and named in `c`. `old_fd`,
// where not -1, is the file the save opened, which `old` describes. `seen`
// becomes the version there now. False where a version there could not be
// kept: it must be left as it is (`c` says why).
bool LookOnce(FileOps& files, const std::string& target, int old_fd, const struct stat& old,
              const FileIdentity& known, Conflict& c, FileIdentity& seen) {
  struct stat now;
  if (files.Lstat(target.c_str(), &now) != 0) {
    // None: none to keep. None to be seen: taken for the version known.
    seen = errno == ENOENT ? FileIdentity{} : known;
    return true;
  }
  int fd = -1;
  const bool opened = old_fd >= 0 && now.st_dev == old.st_dev && now.st_ino == old.st_ino;
  if (opened && files.Fstat(old_fd, &now) == 0) {
    fd = old_fd;
  } else {
    Step step = Step::kNone;
    fd = OpenRegular(files, target.c_str(), O_RDONLY, now, step);
    if (fd < 0 && step == Step::kNotRegularFile) {
      // No file of books: the rename replaces it, or fails on it.
      seen = FileIdentity::Of(now);
      return true;
    }
    if (fd < 0) {
      // A version that cannot be read cannot be kept.
      c.found = true;
      c.appeared = !known.exists;
      c.left = Conflict::Left::kNotKept;
      c.not_kept = {target, step, errno};
      return false;
    }
  }
  seen = FileIdentity::Of(now);
  bool differs = !known.Is(now);
  if (known.exists && known.has_digest) {
    // A rewrite of the same length within the clock's grain leaves the
    // times, and chmod, touch -a, an extended attribute or a backup's hard
    // link leave the bytes: the bytes tell both.
    seen.has_digest =
        now.st_size == known.size && DigestOfFile(files, fd, now.st_size, seen.digest);
    differs = !seen.has_digest || seen.digest != known.digest;
  }
  bool kept = true;
  if (differs) {
    c.found = true;
    c.appeared = c.appeared || !known.exists;
    std::uint64_t bytes = seen.digest;
    const bool digested = seen.has_digest || DigestOfFile(files, fd, now.st_size, bytes);
    std::string name = digested ? KeptAlready(files, target, now.st_size, bytes) : "";
    StepFailure why;
    if (name.empty()) {
      kept = KeepBeside(files, fd, target, now, now.st_size, Beside::kConflict, false, name, why);
      if (kept && digested) KeptThisRun().push_back({target, now.st_size, bytes, name});
    }
    if (!kept) {
      c.left = Conflict::Left::kNotKept;
      c.not_kept = why;
    } else if (c.kept.empty()) {
      c.kept = name;
    } else {
      c.later.push_back(name);
    }
  }
  if (fd != old_fd) files.Close(fd);
  return kept;
}

// The guard against a second writer, under the lock: the file at `target`
// looked at against the version the run last read or wrote, and once more
// right before the replacement, for a program that takes no lock (in
// place, it must also still be the file open as `old_fd`). True where the
// save may replace it; false where a version is left in place (`c.left`).
bool KeepOtherVersions(FileOps& files, const std::string& target, int old_fd,
                       const struct stat& old, const FileIdentity& known, bool in_place,
                       Conflict& c) {
  FileIdentity seen;
  if (!LookOnce(files, target, old_fd, old, known, c, seen)) return false;
  struct stat now;
  if (files.Lstat(target.c_str(), &now) != 0) return true;
  if (in_place && (now.st_dev != old.st_dev || now.st_ino != old.st_ino)) {
    // Another program renamed its file over the one open here: writing this
    // one would save to no name, and that version stays where it is.
    c.found = true;
    c.left = Conflict::Left::kRenamedOver;
    c.not_kept = {target, Step::kNone, 0};
    return false;
  }
  if (seen.Is(now)) return true;
  const FileIdentity before = seen;
  return LookOnce(files, target, old_fd, old, before, c, seen);
}

// Readable and writable by its maker alone, until it is whole.
constexpr mode_t kPrivateMode = 0600;

// What a plain create asks for, which the kernel makes 0666 less the umask,
// or what the directory's default ACL gives.
constexpr mode_t kCreateMode = 0666;

// This run's content kept beside `target` where another program's version
// is left in place: the save's new file `temp`, where it was made, named as
// such (and closed); else a file written so, left 0600, as it may hold the
// books of a file only some could read. Sets `c.own`, or `c.own_not_kept`;
// `temp` is the save's no more.
void KeepOwnInstead(FileOps& files, const std::string& target, const Content& content,
                    BesideFile& temp, Conflict& c) {
  BesideFile own(Beside::kOwn);
  if (temp.fd < 0) {
    if (MakeBeside(files, target, {&content, -1, 0}, kPrivateMode, nullptr, own, c.own_not_kept) ==
        Made::kDone) {
      c.own = own.name;
    }
    return;
  }
  own.fd = temp.fd;
  if (NameBesideFile(files, target, own)) {
    if (temp.named) files.Unlink(temp.name.c_str());
    c.own = own.name;
  } else if (temp.named) {
    c.own = temp.name;
  } else {
    c.own_not_kept = {DirectoryOf(target), Step::kLink, errno};
  }
  files.Close(temp.fd);
  temp = BesideFile(Beside::kTemporary);
  SyncDirectory(files, DirectoryOf(target));
}

}  // namespace

bool AddFileBytes(FileOps& files, int fd, off_t at, off_t size, Digest& digest) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (const off_t end = at + size; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, kPiece));
    if (ReadFullAt(files, fd, buffer.get(), want, at) != static_cast<ssize_t>(want)) return false;
    digest.Add(buffer.get(), want);
    at += static_cast<off_t>(want);
  }
  return true;
}

int OpenDataForReading(FileOps& files, const char* path, struct stat& st, Step& step,
                       Locked* locked) {
  std::string target;
  bool exists = false;
  if (!ResolveLinks(files, path, target, exists, st, step)) {
    // Links in a loop, or too many: what a plain open would say.
    if (errno == ELOOP) step = Step::kOpen;
    return -1;
  }
  // The file the links led to, and no link put in its place since; where
  // nothing was there (or not yet), the path as a plain open takes it.
  const int fd = OpenRegular(files, exists ? target.c_str() : path,
                             exists ? O_RDONLY | O_NOFOLLOW : O_RDONLY, st, step);
  if (fd < 0) return fd;
  bool waited = false;
  const Locked how = LockWithin(files, fd, LOCK_SH, &waited);
  if (how != Locked::kNoLocks && waited) files.Fstat(fd, &st);
  if (locked != nullptr) *locked = how;
  return fd;
}

bool SaveRenames(FileOps& files, const char* path, const struct stat& file) {
  std::string target;
  bool exists = false;
  struct stat st;
  Step step = Step::kNone;
  if (!ResolveLinks(files, path, target, exists, st, step) || !exists) return false;
  // Still the file that was read?
  if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) return false;
  const RenameRule rule = JudgeRename(files, target, st);
  return rule.known && rule.in_place == InPlaceCause::kNone;
}

ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  FileIdentity* identity) {
  ReplaceOutcome outcome;
  std::string target;
  int old_fd = -1;
  BesideFile temp(Beside::kTemporary);
  int lock_fd = -1;
  // What a save leaves by: the new file closed and its name removed, the
  // lock let go of, the old file closed.
  auto drop_temp = [&] {
    if (temp.fd >= 0) files.Close(temp.fd);
    if (temp.named) files.Unlink(temp.name.c_str());
    temp = BesideFile(Beside::kTemporary);
  };
  auto unlock = [&] {
    if (lock_fd >= 0) files.Close(lock_fd);
    lock_fd = -1;
  };
  auto end = [&](Replaced result, const StepFailure& why, Part part = Part::kHeader) {
    drop_temp();
    unlock();
    if (old_fd >= 0) files.Close(old_fd);
    outcome.result = result;
    outcome.failure = why;
    outcome.failed_part = part;
    return outcome;
  };
  // The file left as another program left it: a version of its that cannot
  // be kept, or its save in place still under way after the wait. The save
  // fails, and where it guards against a second writer, its own content is
  // kept beside the file instead.
  auto leave = [&](Conflict c) {
    if (identity == nullptr) return end(Replaced::kFailed, c.not_kept);
    c.found = true;
    KeepOwnInstead(files, target, content, temp, c);
    outcome.conflict = c;
    return end(Replaced::kFailed, c.not_kept, Part::kRest);
  };
  auto busy = [&] {
    Conflict c = outcome.conflict;
    c.left = Conflict::Left::kNotKept;
    c.not_kept = {target, Step::kBeingWrittenInPlace, 0};
    return leave(c);
  };

  // 1. The file a plain open would reach, links followed.
  bool replacing;
  struct stat old;
  Step link_step = Step::kNone;
  if (!ResolveLinks(files, path, target, replacing, old, link_step)) {
    return end(Replaced::kRefused, {target, link_step, errno});
  }
  outcome.target = target;
  const std::string dir = DirectoryOf(target);

  // 2. Opened for writing, as a plain open would be. It stays open until the
  // new file is in place: its identity is read from it, and where no rename
  // can replace it, it is written in place.
  if (replacing) {
    StepFailure why;
    old_fd = OpenOld(files, target, old, why);
    if (old_fd < 0) return end(Replaced::kRefused, why);
    if (content.refuse_others_in_shared && SharedDirectoryForbids(files, target, old.st_uid)) {
      return end(Replaced::kRefused, {target, Step::kOthersFile, 0});
    }
  }

  // 3. Renamed over, or written in place?
  if (replacing) {
    const RenameRule rule = JudgeRename(files, target, old);
    outcome.in_place = rule.in_place;
    outcome.refusal = rule.refusal;
  }

  // 4. The new file beside it: made 0600 (a first save: as the kernel makes
  // any new file), written, given the old file's identity, synced.
  if (outcome.in_place == InPlaceCause::kNone) {
    const Like like{old_fd, target, old};
    StepFailure why;
    Part part = Part::kHeader;
    const Made made =
        MakeBeside(files, target, {&content, -1, 0}, replacing ? kPrivateMode : kCreateMode,
                   replacing ? &like : nullptr, temp, why, &part);
    // What the rule could not foresee (an LSM's refusal, say) is found out
    // here: the file is then written in place all the same.
    if (made == Made::kNotCreated && replacing && DirectoryRefuses(why.error)) {
      outcome.in_place = InPlaceCause::kNewFileRefused;
      outcome.refusal = why;
    } else if (made != Made::kDone) {
      return end(made == Made::kNotCreated ? Replaced::kRefused : Replaced::kFailed, why, part);
    }
  }

  // 5. The lock, and another program's version looked for as late as can
  // be, and kept. Where one cannot be kept, it stays, and this run's books
  // are kept beside it instead: the new file named as such where it was
  // made, else written so.
  // In place, the file's own lock first, held to the last write: another
  // save in place, by whatever path it came, waits for this one, and
  // readers do not read it half done. One that still holds it after the
  // wait is not written over.
  bool file_locked = false;
  if (outcome.in_place != InPlaceCause::kNone) {
    if (LockWithin(files, old_fd, LOCK_EX) == Locked::kWaitedOut) return busy();
    file_locked = true;
  }
  if (identity != nullptr) {
    lock_fd = LockDirectory(files, dir, outcome.lock_waited_out);
    Conflict c;
    if (!KeepOtherVersions(files, target, old_fd, old, *identity,
                           outcome.in_place != InPlaceCause::kNone, c)) {
      return leave(c);
    }
    outcome.conflict = c;
  }

  // 6. Named right before the rename and after the check, so that a crash
  // or a kill before it leaves no file behind, and renamed over the old one.
  // A rename refused (a mount point, a sticky directory the rule could not
  // judge) sends the save in place.
  if (outcome.in_place == InPlaceCause::kNone) {
    StepFailure why;
    if (!NameBesideFile(files, target, temp)) {
      why = {temp.name, Step::kLink, errno};
    } else if (files.Rename(temp.name.c_str(), target.c_str()) != 0) {
      why = {temp.name, Step::kRename, errno};
    }
    if (why.happened()) {
      // The new file is gone from here on: a save that goes in place and
      // then keeps this run's books must make them a file of their own.
      drop_temp();
      if (!replacing || why.step != Step::kRename || !RenameRefused(why.error)) {
        return end(Replaced::kFailed, why, Part::kRest);
      }
      outcome.in_place = InPlaceCause::kRenameRefused;
      outcome.refusal = {target, Step::kRename, why.error};
    }
  }

  // 6'. Or written in place, the lock held to the last write. A rename
  // refused only now takes the file's lock here (its check was made
  // without it).
  if (outcome.in_place != InPlaceCause::kNone) {
    if (!file_locked && LockWithin(files, old_fd, LOCK_EX) == Locked::kWaitedOut) return busy();
    ReplaceOutcome written = WriteInPlace(files, old_fd, target, old.st_size, content, identity);
    old_fd = -1;
    if (written.result == Replaced::kDone && identity != nullptr) {
      identity->has_digest = true;
      identity->digest = DigestOf(content);
    }
    unlock();
    written.target = target;
    written.in_place = outcome.in_place;
    written.refusal = outcome.refusal;
    written.conflict = outcome.conflict;
    written.lock_waited_out = outcome.lock_waited_out;
    return written;
  }
  unlock();

  // 7. The version written, for the next save's check (the rename changed
  // the new file's change time: taken after it); both files closed; the
  // directory synced.
  if (identity != nullptr) {
    struct stat now;
    *identity = files.Fstat(temp.fd, &now) == 0 ? FileIdentity::Of(now) : FileIdentity{true};
    identity->has_digest = true;
    identity->digest = DigestOf(content);
  }
  if (old_fd >= 0) files.Close(old_fd);
  // close is never retried: after EINTR the descriptor may already be gone.
  // The content was synced, so a failure now is the file system's late word
  // on it, reported with the new file already in place.
  if (files.Close(temp.fd) != 0) {
    outcome.failure = {target, Step::kClose, errno};
    outcome.result = Replaced::kNotDurable;
  }
  // The new file is in place; without this sync a crash could still bring the
  // old one back, so a failure here is reported rather than called a success.
  if (!SyncDirectory(files, dir) && outcome.result == Replaced::kDone) {
    outcome.failure = {dir, Step::kSyncDirectory, errno};
    outcome.result = Replaced::kNotDurable;
  }
  return outcome;
}

}  // namespace folioset
