#include "storage/beside.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/whole_io.h"

namespace folioset {
namespace {

// Sets `why` to `what`, a step that failed, and returns false.
bool Fail(StepFailure& why, StepFailure what) {
  why = std::move(what);
  return false;
}

// ---- Names ----

// Sixteen hex digits nobody can foresee (from getrandom), for a name that
// another user cannot take in advance and that cannot run out: tried again
// on the rare one taken, it is free.
std::string UnforeseeableName() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Without getrandom (a kernel before 3.17, or its pool not yet ready at
    // boot), the clock's nanoseconds and the process: harder to foresee than
    // a number counted up, and a name taken is still tried again.
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    static std::uint64_t calls = 0;
    bits = (static_cast<std::uint64_t>(t.tv_nsec) * 0x9e3779b97f4a7c15u) ^
           (static_cast<std::uint64_t>(t.tv_sec) << 20) ^ static_cast<std::uint64_t>(::getpid()) ^
           (++calls << 48);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return hex;
}

// The `n`-th name (from 0) a file of `kind` may take beside its target.
std::string Suffix(Beside kind, int n) {
  switch (kind) {
    case Beside::kTemporary:
      // The process and the attempt keep it apart from others.
      return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n);
    case Beside::kConflict:
      return n == 0 ? ".conflict" : ".conflict-" + UnforeseeableName();
    case Beside::kOwn:
      return ".mine-" + UnforeseeableName();
    case Beside::kDamaged:
      // Names another user cannot take in advance, in a directory all may
      // write: repairs cannot be stopped so.
      return n == 0 ? ".damaged" : ".damaged-" + UnforeseeableName();
  }
  return "";
}

// The name of a file beside `path`: `path` followed by `suffix`, with the
// file's own name cut to at most `room` bytes, and further where the whole
// would not fit in a directory entry (NAME_MAX).
std::string NameWith(const std::string& path, const std::string& suffix, std::size_t room) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  room = std::min(room, NAME_MAX - std::min<std::size_t>(suffix.size(), NAME_MAX));
  return path.substr(0, base) + path.substr(base, room) + suffix;
}

// Gives `f` the first free name of its kind beside `target`: by creating it
// (O_EXCL, with `mode`) where `link_fd` is -1, else as a second name of the
// file open as `link_fd`. Where a directory refuses a name as too long
// although it fits NAME_MAX (a file system with shorter entries), the file's
// own name is cut further and the same number tried again. False with errno
// set, and `f.name` the last tried.
bool TakeName(FileOps& files, const std::string& target, BesideFile& f, int link_fd, mode_t mode) {
  const std::size_t slash = target.rfind('/');
  std::size_t room = target.size() - (slash == std::string::npos ? 0 : slash + 1);
  // Enough for every version a user would keep, few enough to end at once
  // in a directory that is full.
  const int tries = f.kind == Beside::kConflict || f.kind == Beside::kDamaged ? 1000 : 100;
  for (int n = 0; n < tries; ++n) {
    f.name = NameWith(target, Suffix(f.kind, n), room);
    int rc;
    if (link_fd >= 0) {
      rc = files.LinkOpenFile(link_fd, f.name.c_str());
    } else {
      rc = f.fd = files.Open(f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }
    if (rc >= 0) return true;
    if (errno == ENAMETOOLONG && room > 0) {
      room /= 2;
      --n;
      continue;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// ---- Identity ----

// Attributes whose loss changes who may use the file, or that its user set:
// failing to carry one fails the save. The rest (security.*, trusted.*) only
// privilege may set, and where it is lacking the system's own stay.
bool MustKeep(const std::string& name) {
  return name.compare(0, 5, "user.") == 0 || name == "system.posix_acl_access";
}

// What `get(buffer, n)` reads into `out`, its size asked first by
// `get(nullptr, 0)`. A list or value that grows in between (ERANGE) is asked
// for again, ten times at most. False with errno set on a failure.
template <typename Get>
bool GetGrowing(Get get, std::string& out) {
  for (int tries = 0; tries < 10; ++tries) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = get(out.data(), out.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    out.resize(static_cast<std::size_t>(got));
    return true;
  }
  errno = ERANGE;
  return false;
}

// The names of the extended attributes of `fd`; none on a file system
// without them. False with errno set on a failure.
bool ListNames(FileOps& files, int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  if (!GetGrowing([&](char* p, std::size_t n) { return files.ListXattrs(fd, p, n); }, list)) {
    return errno == ENOTSUP;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// The value of attribute `name` of `fd`. False with errno set on a failure.
bool GetValue(FileOps& files, int fd, const std::string& name, std::string& value) {
  return GetGrowing([&](char* p, std::size_t n) { return files.GetXattr(fd, name.c_str(), p, n); },
                    value);
}

// Gives `f` the identity of `like`. Attributes first: an ACL sets the group
// bits of the mode to its mask, which the old mode then matches. Then the
// owner, which may clear the set-id bits, and last the mode (set-id and
// sticky bits included), which puts them back.
bool TakeIdentity(FileOps& files, const Like& like, const BesideFile& f, StepFailure& why) {
  std::vector<std::string> old_names, new_names;
  if (!ListNames(files, like.fd, old_names)) return Fail(why, {like.name, Step::kListxattr, errno});
  if (!ListNames(files, f.fd, new_names)) return Fail(why, {f.name, Step::kListxattr, errno});
  std::string value;
  for (const std::string& name : old_names) {
    if (!GetValue(files, like.fd, name, value)) {
      // Gone since it was listed: nothing to keep.
      if (errno == ENODATA || !MustKeep(name)) continue;
      return Fail(why, {like.name, Step::kGetxattr, errno, name});
    }
    if (files.SetXattr(f.fd, name.c_str(), value.data(), value.size(), 0) != 0 && MustKeep(name)) {
      return Fail(why, {f.name, Step::kSetxattr, errno, name});
    }
  }
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) != old_names.end()) continue;
    if (files.RemoveXattr(f.fd, name.c_str()) != 0 && errno != ENODATA && MustKeep(name)) {
      return Fail(why, {f.name, Step::kRemovexattr, errno, name});
    }
  }
  // Only the owner's own group may be all an ordinary user can keep; where
  // neither is allowed the file becomes the saver's, as a new file would.
  if (files.Fchown(f.fd, like.st.st_uid, like.st.st_gid) != 0) {
    files.Fchown(f.fd, static_cast<uid_t>(-1), like.st.st_gid);
  }
  return files.Fchmod(f.fd, like.st.st_mode & 07777) == 0 ||
         Fail(why, {f.name, Step::kFchmod, errno});
}

// ---- Content ----

// Bytes copied at a time; a run of zeros this long stays a hole.
constexpr std::size_t kPiece = 64 * 1024;

// Errors of SEEK_DATA and SEEK_HOLE that say only that the file system
// cannot tell holes apart: all of the file is then taken as data.
bool NoHoleSeeking(int error) { return error == EINVAL || error == EOPNOTSUPP; }

bool AllZero(const char* bytes, std::size_t n) {
  return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
}

// Copies the first `size` bytes of the file open as `from` to `f` where they
// hold anything: the holes of a sparse file, and runs of zeros as long as a
// piece, are skipped over, so that they stay holes in the copy, which is
// then cut to `size`.
bool CopyData(FileOps& files, int from, const std::string& from_name, off_t size,
              const BesideFile& f, StepFailure& why) {
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (off_t at = 0; at < size;) {
    off_t data = files.Lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole to the end
    if (data < 0 && !NoHoleSeeking(errno)) return Fail(why, {from_name, Step::kRead, errno});
    if (data < 0) data = at;
    if (data >= size) break;
    off_t hole = files.Lseek(from, data, SEEK_HOLE);
    if (hole < 0 && !NoHoleSeeking(errno)) return Fail(why, {from_name, Step::kRead, errno});
    hole = hole < 0 ? size : std::min<off_t>(hole, size);
    for (at = data; at < hole;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, kPiece));
      const ssize_t got = ReadFullAt(files, from, buffer.get(), want, at);
      if (got < 0) return Fail(why, {from_name, Step::kRead, errno});
      // Cut shorter since it was read: the copy is cut to `size` all the same.
      if (got == 0) {
        at = size;
        break;
      }
      if (!AllZero(buffer.get(), static_cast<std::size_t>(got)) &&
          !WriteFullAt(files, f.fd, buffer.get(), static_cast<std::size_t>(got), at)) {
        return Fail(why, {f.name, Step::kWrite, errno});
      }
      at += got;
    }
  }
  return files.Ftruncate(f.fd, size) == 0 || Fail(why, {f.name, Step::kFtruncate, errno});
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncDirectory(FileOps& files, const std::string& dir) {
  return files.SyncDir(dir.c_str()) == 0 || errno == EACCES || errno == EINVAL;
}

Made MakeBeside(FileOps& files, const std::string& target, const Source& source, mode_t mode,
                const Like* like, BesideFile& f, StepFailure& why, Part* part) {
  // Create.
  const std::string dir = DirectoryOf(target);
  const std::string first = NameWith(target, Suffix(f.kind, 0), NAME_MAX);
  f.name = first;
  f.fd = files.Open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  // Only a kernel or file system without unnamed files gets a named one; any
  // other refusal would meet the named file too.
  if (f.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    why = f.kind == Beside::kTemporary ? StepFailure{dir, Step::kCreateTemporaryFile, errno}
                                       : StepFailure{first, Step::kOpen, errno};
    return Made::kNotCreated;
  }
  // A fresh name in the same directory, so a rename stays on one file
  // system; O_EXCL keeps off anything that is already there.
  if (f.fd < 0) f.named = TakeName(files, target, f, -1, mode);
  if (f.fd < 0) {
    why = {f.kind == Beside::kTemporary ? f.name : first, Step::kOpen, errno};
    return Made::kNotCreated;
  }
  // Write, take its identity, sync.
  bool ok = true;
  auto fail = [&](const std::string& file, Step step) {
    if (ok) why = {file, step, errno};
    ok = false;
  };
  if (part != nullptr) *part = Part::kHeader;
  if (source.content != nullptr) {
    const Content& c = *source.content;
    if (!WriteFull(files, f.fd, c.header.data, c.header.size)) fail(f.name, Step::kWrite);
    if (ok && part != nullptr) *part = Part::kRest;
    if (ok && !WriteFull(files, f.fd, c.records.data, c.records.size)) fail(f.name, Step::kWrite);
  } else {
    if (part != nullptr) *part = Part::kRest;
    ok = CopyData(files, source.fd, target, source.size, f, why);
  }
  if (ok && like != nullptr) ok = TakeIdentity(files, *like, f, why);
  if (ok && files.Fsync(f.fd) != 0) fail(f.name, Step::kFsync);
  // A temporary file is named right before its rename, by its caller.
  if (f.kind == Beside::kTemporary) return ok ? Made::kDone : Made::kFailed;
  // Name, close, sync the directory.
  if (ok && !NameBesideFile(files, target, f)) fail(f.name, Step::kLink);
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(f.fd) != 0) fail(f.name, Step::kClose);
  f.fd = -1;
  if (ok && !SyncDirectory(files, dir)) fail(dir, Step::kSyncDirectory);
  if (!ok && f.named) {
    files.Unlink(f.name.c_str());
    f.named = false;
  }
  return ok ? Made::kDone : Made::kFailed;
}

bool NameBesideFile(FileOps& files, const std::string& target, BesideFile& f) {
  if (!f.named) f.named = TakeName(files, target, f, f.fd, 0);
  return f.named;
}

bool KeepBeside(FileOps& files, int fd, const std::string& target, const struct stat& st,
                off_t size, Beside kind, bool link, std::string& kept, StepFailure& why) {
  BesideFile f(kind);
  if (link && TakeName(files, target, f, fd, 0)) {
    const std::string dir = DirectoryOf(f.name);
    if (!SyncDirectory(files, dir)) {
      why = {dir, Step::kSyncDirectory, errno};
      files.Unlink(f.name.c_str());
      return false;
    }
  } else {
    // Refused a link (another mount, a file system without them, too many
    // links already, no /proc to link through): a copy then, private until
    // it takes the file's identity. Where the directory takes no link, it
    // takes no copy either, and says so for it.
    const Like like{fd, target, st};
    if (MakeBeside(files, target, {nullptr, fd, size}, 0600, &like, f, why) != Made::kDone) {
      return false;
    }
  }
  kept = f.name;
  return true;
}

}  // namespace folioset
