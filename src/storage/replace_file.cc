#include "storage/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace folioset {

bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step) {
  resolved = path;
  exists = false;
  for (int hop = 0; hop < 40; ++hop) {
    if (files.Lstat(resolved.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it.
      if (errno == ENOENT) return true;
      step = "lstat";
      return false;
    }
    exists = !S_ISLNK(st.st_mode);
    if (exists) return true;
    char target[PATH_MAX];
    const ssize_t len = files.Readlink(resolved.c_str(), target, sizeof target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof target) {
      if (len >= 0) errno = ENAMETOOLONG;
      step = "readlink";
      return false;
    }
    if (len == 0) {
      errno = ENOENT;
      step = "readlink";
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
  step = "lstat";
  return false;
}

namespace {

// Opens the file at `path`, which `old` describes, for writing, as a plain
// truncating open would have (without the truncation), and refreshes `old`
// from it. The rename that replaces it needs only the directory's consent,
// so a write-protected file would be replaced without this check. Returns
// the descriptor, or -1 with `reason` set.
int OpenOld(FileOps& files, const std::string& path, struct stat& old, std::string* reason) {
  // Checked before any open: opening a device or a FIFO can act or block.
  if (!S_ISREG(old.st_mode)) {
    Explain(reason, path, "not a regular file");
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
  if (fd < 0)
    Explain(reason, path, std::strcmp(step, "open") == 0 ? "open for writing" : step, errno);
  return fd;
}

// The new file's name beside `target`: FOLIOSET.dat.tmp<pid>-<attempt> (the
// number keeps it apart from others).
std::string TempSuffix(int attempt) {
  return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// Errors that say the directory takes no new file from this user, as opposed
// to a failing file system: a file that may be written is then written in
// place.
bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Errors that say a rename cannot replace this file: a mount point (a
// bind-mounted file), another user's file in a sticky directory.
bool RenameRefused(int error) {
  return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV;
}

// Attributes whose loss changes who may use the file, or that its user set:
// failing to carry one fails the save. The rest (security.*, trusted.*) only
// privilege may set, and where it is lacking the system's own stay.
bool MustKeep(const std::string& name) {
  return name.compare(0, 5, "user.") == 0 || name == "system.posix_acl_access";
}

// The names of the extended attributes of `fd`; none on a file system
// without them. False with errno set on a failure.
bool ListNames(FileOps& files, int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (int tries = 0; tries < 10; ++tries) {
    const ssize_t size = files.ListXattrs(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = files.ListXattrs(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew in between
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

// The value of attribute `name` of `fd`. False with errno set on a failure.
bool GetValue(FileOps& files, int fd, const std::string& name, std::string& value) {
  for (int tries = 0; tries < 10; ++tries) {
    const ssize_t size = files.GetXattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = files.GetXattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
  errno = ERANGE;
  return false;
}

}  // namespace

bool CopyAttributes(FileOps& files, int old_fd, const std::string& old_name, int new_fd,
                    const std::string& new_name, std::string& file, std::string& step) {
  std::vector<std::string> old_names, new_names;
  if (!ListNames(files, old_fd, old_names)) {
    file = old_name;
    step = "listxattr";
    return false;
  }
  file = new_name;
  if (!ListNames(files, new_fd, new_names)) {
    step = "listxattr";
    return false;
  }
  std::string value;
  for (const std::string& name : old_names) {
    if (!GetValue(files, old_fd, name, value)) {
      // Gone since it was listed: nothing to keep.
      if (errno == ENODATA || !MustKeep(name)) continue;
      file = old_name;
      step = "getxattr " + name;
      return false;
    }
    if (files.SetXattr(new_fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
        MustKeep(name)) {
      step = "setxattr " + name;
      return false;
    }
  }
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) != old_names.end()) continue;
    if (files.RemoveXattr(new_fd, name.c_str()) != 0 && errno != ENODATA && MustKeep(name)) {
      step = "removexattr " + name;
      return false;
    }
  }
  return true;
}

bool CreateNewFile(FileOps& files, const std::string& target, NewFile& out, std::string& step) {
  const std::string dir = DirectoryOf(target);
  out.name = NameBeside(target, out.suffix(0), NAME_MAX);
#ifdef O_TMPFILE
  out.fd = files.Open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out.fd >= 0) return true;
  // Only a kernel or file system without unnamed files gets a named one; any
  // other refusal would meet the named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    step = "create temporary file";
    out.name = dir;
    return false;
  }
#endif
  // A fresh name in the same directory, so the rename stays on one file
  // system. O_EXCL keeps us off anything that is already there.
  const bool made = FirstFreeName(
      target, out.suffix, out.tries,
      [&](const std::string& name) {
        return out.fd = files.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      },
      out.name);
  out.named = made;
  if (!made) step = "open";
  return made;
}

bool NameNewFile(FileOps& files, const std::string& target, NewFile& f) {
  if (f.named) return true;
  f.named = FirstFreeName(
      target, f.suffix, f.tries,
      [&](const std::string& name) { return files.LinkOpenFile(f.fd, name.c_str()); }, f.name);
  return f.named;
}

bool KeepIdentity(FileOps& files, int old_fd, const std::string& old_name, const struct stat& old,
                  NewFile& f, std::string& file, std::string& step) {
  // Attributes first: an ACL sets the group bits of the mode to its mask,
  // which the old mode then matches. Then the owner, which may clear the
  // set-id bits, and last the mode, which puts them back.
  if (!CopyAttributes(files, old_fd, old_name, f.fd, f.name, file, step)) return false;
  // Only the owner's own group may be all an ordinary user can keep; where
  // neither is allowed the file becomes the saver's, as a new file would.
  if (files.Fchown(f.fd, old.st_uid, old.st_gid) != 0) {
    files.Fchown(f.fd, static_cast<uid_t>(-1), old.st_gid);
  }
  file = f.name;
  step = "fchmod";
  return files.Fchmod(f.fd, old.st_mode & 07777) == 0;
}

namespace {

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The permission bits a plain create with mode 0666 would give a new file in
// `dir`. Where the directory has a default ACL, the umask does not apply:
// its owner, mask (or group) and other entries do. The new file, made 0600,
// has received the rest of that ACL already, and setting these bits then
// gives it what a plain create would have.
mode_t NewFileMode(FileOps& files, const std::string& dir) {
  const mode_t plain = 0666 & ~Umask();
  // A directory that cannot be read for this is taken to have no default ACL.
  const int fd = files.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return plain;
  std::string acl;
  const bool has_acl = GetValue(files, fd, "system.posix_acl_default", acl);
  files.Close(fd);
  // Version 2, then entries of 8 bytes: tag, rights and id, little-endian.
  if (!has_acl || acl.size() < 4 || (acl.size() - 4) % 8 != 0) return plain;
  mode_t owner = 0, group = 0, mask = 0, other = 0;
  bool has_mask = false;
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    const auto byte = [&acl](std::size_t i) { return static_cast<unsigned char>(acl[i]); };
    const unsigned tag = byte(at) | byte(at + 1) << 8;
    const mode_t rights = byte(at + 2) & 7;
    if (tag == 0x01) owner = rights;  // the owner
    if (tag == 0x04) group = rights;  // the owning group
    if (tag == 0x10) {                // the mask, which the group bits then show
      mask = rights;
      has_mask = true;
    }
    if (tag == 0x20) other = rights;
  }
  return (owner << 6 | (has_mask ? mask : group) << 3 | other) & 0666;
}

// Whether it is known before anything is written that no rename can replace
// `target` (which `old` describes); `why` then says what stands in the way.
bool NoRenameCanReplace(FileOps& files, const std::string& target, const struct stat& old,
                        std::string& why) {
  const std::string dir = DirectoryOf(target);
  struct statx dir_x, file_x;
  // Where the directory cannot be looked at, making the new file finds out.
  if (files.Statx(dir.c_str(), STATX_MODE | STATX_UID | STATX_MNT_ID, &dir_x) != 0) return false;
  const bool by_mount = files.Statx(target.c_str(), STATX_MNT_ID, &file_x) == 0 &&
                        (file_x.stx_mask & dir_x.stx_mask & STATX_MNT_ID) != 0;
  // A file mounted apart from its directory: bind-mounted into place, as
  // container volumes are. Without mount ids, only one from another file
  // system shows.
  if (by_mount ? file_x.stx_mnt_id != dir_x.stx_mnt_id
               : makedev(dir_x.stx_dev_major, dir_x.stx_dev_minor) != old.st_dev) {
    why = "it is mounted apart from its directory";
    return true;
  }
  // In a sticky directory only the file's owner, the directory's owner or
  // root may rename over the file.
  const uid_t me = ::geteuid();
  if ((dir_x.stx_mode & S_ISVTX) != 0 && me != 0 && old.st_uid != me && dir_x.stx_uid != me) {
    why = "another user's file in a sticky directory";
    return true;
  }
  if (files.Access(dir.c_str(), W_OK) != 0 && DirectoryRefuses(errno)) {
    Explain(&why, dir, "not writable", errno);
    return true;
  }
  return false;
}

// The version of a file kept beside it: FOLIOSET.dat.conflict, then
// FOLIOSET.dat.conflict.1, ...
std::string ConflictSuffix(int n) { return ".conflict" + (n == 0 ? "" : "." + std::to_string(n)); }

// Errors of SEEK_DATA and SEEK_HOLE that say only that the file system
// cannot tell holes apart: all of the file is then taken as data.
bool NoHoleSeeking(int error) { return error == EINVAL || error == EOPNOTSUPP; }

bool AllZero(const char* bytes, std::size_t n) {
  return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
}

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Copies the first `size` bytes of the file open as `from` to the new one
// open as `to`, where they hold anything: the holes of a sparse file, and
// runs of zeros as long as a piece, are skipped over, so that they stay holes
// in the copy (which the caller then cuts to `size`). Sets errno on a failure.
CopyResult CopyData(FileOps& files, int from, int to, std::int64_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  off_t at = 0;
  off_t written_to = 0;  // where the next write lands in `to`
  while (at < size) {
    off_t data = files.Lseek(from, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole to the end
      if (!NoHoleSeeking(errno)) return CopyResult::kReadFailed;
      data = at;
    }
    if (data >= size) break;
    off_t hole = files.Lseek(from, data, SEEK_HOLE);
    if (hole < 0) {
      if (!NoHoleSeeking(errno)) return CopyResult::kReadFailed;
      hole = size;
    }
    hole = std::min<off_t>(hole, size);
    if (files.Lseek(from, data, SEEK_SET) < 0) return CopyResult::kReadFailed;
    for (at = data; at < hole;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, kPiece));
      const ssize_t got = ReadFull(files, from, buffer.get(), want);
      if (got < 0) return CopyResult::kReadFailed;
      // Cut shorter since it was read: the copy is cut to `size` all the same.
      if (got == 0) return CopyResult::kDone;
      if (!AllZero(buffer.get(), static_cast<std::size_t>(got))) {
        if (written_to != at && files.Lseek(to, at, SEEK_SET) < 0) return CopyResult::kWriteFailed;
        if (!WriteFull(files, to, buffer.get(), static_cast<std::size_t>(got))) {
          return CopyResult::kWriteFailed;
        }
        written_to = at + got;
      }
      at += got;
    }
  }
  return CopyResult::kDone;
}

}  // namespace

bool KeepBeside(FileOps& files, int fd, const std::string& path, const struct stat& st,
                std::int64_t size, std::string (*suffix)(int), bool link, std::string& kept,
                std::string& why) {
  constexpr int kTries = 1000;
  std::string* reason = &why;
  std::string name;
  if (link && FirstFreeName(
                  path, suffix, kTries,
                  [&](const std::string& n) { return files.LinkOpenFile(fd, n.c_str()); }, name)) {
    const std::string dir = DirectoryOf(name);
    if (SyncDirectory(files, dir)) {
      kept = name;
      return true;
    }
    Explain(reason, dir, "sync directory", errno);
    files.Unlink(name.c_str());
    return false;
  }
  // Refused a link (another mount, a file system without them, too many
  // links already, no /proc to link through): a copy then, made and named
  // as the save makes its new file. Where the directory takes no link, it
  // takes no copy either, and says so for it.
  NewFile copy{suffix, kTries};
  std::string step;
  if (!CreateNewFile(files, path, copy, step)) {
    Explain(reason, NameBeside(path, suffix(0), NAME_MAX), "open", errno);
    return false;
  }
  bool ok = true;
  auto fail = [&](const std::string& file, const std::string& what) {
    if (ok) Explain(reason, file, what, errno);
    ok = false;
  };
  switch (CopyData(files, fd, copy.fd, size)) {
    case CopyResult::kDone:
      break;
    case CopyResult::kReadFailed:
      fail(path, "read");
      break;
    case CopyResult::kWriteFailed:
      fail(copy.name, "write");
      break;
  }
  std::string file;
  if (ok && files.Ftruncate(copy.fd, size) != 0) fail(copy.name, "ftruncate");
  if (ok && !KeepIdentity(files, fd, path, st, copy, file, step)) fail(file, step);
  if (ok && files.Fsync(copy.fd) != 0) fail(copy.name, "fsync");
  if (ok && !NameNewFile(files, path, copy)) fail(copy.name, "link");
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(copy.fd) != 0) fail(copy.name, "close");
  const std::string dir = DirectoryOf(copy.name);
  if (ok && !SyncDirectory(files, dir)) fail(dir, "sync directory");
  if (!ok) {
    if (copy.named) files.Unlink(copy.name.c_str());
    return false;
  }
  kept = copy.name;
  return true;
}

namespace {

// Checks the file at `target` against the version the run last read or
// wrote (`old_fd`, where not -1, is the file the save opened). Another
// version found there is kept beside it: by a hard link where `link` (the
// save renames, so the link keeps that version as it is), else by a copy
// (the save writes it in place, which would change a link with it).
void KeepOtherVersion(FileOps& files, const std::string& target, int old_fd,
                      const FileIdentity& identity, bool link, Conflict& conflict) {
  conflict = Conflict{};
  // What is at the path now: the file the save opened, unless another
  // program has renamed a file over it since.
  struct stat now, opened;
  if (files.Lstat(target.c_str(), &now) != 0) return;  // none, or none to be seen: none to keep
  int fd = -1;
  bool own = false;
  if (old_fd >= 0 && files.Fstat(old_fd, &opened) == 0 && opened.st_dev == now.st_dev &&
      opened.st_ino == now.st_ino) {
    fd = old_fd;
    now = opened;
  } else {
    const char* step = "";
    fd = OpenRegular(files, target.c_str(), O_RDONLY, now, step);
    if (fd < 0) return;  // not a file of books, or gone again
    own = true;
  }
  if (!identity.Is(now)) {
    conflict.found = true;
    conflict.appeared = !identity.exists;
    // Where no link can be made (no /proc, another user's file under
    // protected hard links), a copy keeps it all the same.
    if (KeepBeside(files, fd, target, now, now.st_size, ConflictSuffix, link, conflict.kept,
                   conflict.why)) {
      conflict.why.clear();
    }
  }
  if (own) files.Close(fd);
}

// Where a record lies in the file.
off_t RecordAt(const Content& c, off_t k) {
  return static_cast<off_t>(c.header.size) + static_cast<off_t>(c.record_bytes) * k;
}

// Records written by one call: few calls, and a save cut short between two
// leaves whole records.
constexpr off_t kChunkRecords = 64;

// Writes the file open as `fd` in place (see ReplaceFileContent for the
// order of the writes). `old_size` is the file's length before.
ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, std::string* reason, FileIdentity* identity) {
  ReplaceOutcome outcome;
  outcome.in_place = true;
  outcome.result = Replaced::kFailed;
  const auto header = static_cast<off_t>(c.header.size);
  const auto records = static_cast<off_t>(c.records.size / c.record_bytes);
  const off_t length = header + static_cast<off_t>(c.records.size);
  const auto* bytes = static_cast<const char*>(c.records.data);
  auto write_records = [&](off_t from, off_t to) {
    return WriteFullAt(files, fd, bytes + (RecordAt(c, from) - header),
                       static_cast<std::size_t>(RecordAt(c, to) - RecordAt(c, from)),
                       RecordAt(c, from));
  };

  // The old header, to put back if the save fails before an old record
  // changed. Where it cannot be read, the file cannot be put back.
  std::string old_header(static_cast<std::size_t>(std::min(header, old_size)), '\0');
  ssize_t got;
  do got = files.Pread(fd, old_header.data(), old_header.size(), 0);
  while (got < 0 && errno == EINTR);
  bool restorable = got == static_cast<ssize_t>(old_header.size());

  const char* step = nullptr;
  bool changed = false;
  // Old records that stay within the new length: rewritten from the last to
  // the first. The new ones past them are written first, in order.
  const off_t kept_size = std::min(old_size, length);
  const off_t overlap =
      kept_size <= header
          ? 0
          : std::min(records, (kept_size - header) / static_cast<off_t>(c.record_bytes));
  if (files.Allocate(fd, length) != 0 && errno != EOPNOTSUPP) {
    step = "fallocate";
  } else {
    // From the first write on, the file is no longer the old one.
    changed = true;
    if (!WriteFullAt(files, fd, c.refused_header.data, c.refused_header.size, 0)) {
      step = "write";
    } else if (files.Fsync(fd) != 0) {
      step = "fsync";
    }
  }
  if (step == nullptr) {
    outcome.failed_piece = 1;
    if (length < old_size) {
      restorable = false;
      if (files.Ftruncate(fd, length) != 0) step = "ftruncate";
    }
    // Past the old end, the file grows record by record, never with a gap
    // that reads as zeros; without fallocate, this is what makes the room,
    // and a full disk here still leaves the old records as they were.
    for (off_t k = overlap; step == nullptr && k < records; k += kChunkRecords) {
      if (!write_records(k, std::min(records, k + kChunkRecords))) step = "write";
    }
    // From the last to the first: a save cut short holds new records after
    // old ones, where a delete has moved each book one place down, so no
    // book is there twice.
    for (off_t k = overlap; step == nullptr && k > 0; k -= kChunkRecords) {
      restorable = false;
      if (!write_records(std::max<off_t>(0, k - kChunkRecords), k)) step = "write";
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
    if (step == nullptr && !WriteFullAt(files, fd, c.header.data, c.header.size, 0)) {
      outcome.failed_piece = 0;
      step = "write";
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
  }
  if (step != nullptr) {
    const int error = errno;
    // Nothing of the old records changed yet: the old length and header go
    // back, leaving the file as it was.
    if (changed && restorable && files.Ftruncate(fd, old_size) == 0 &&
        WriteFullAt(files, fd, old_header.data(), old_header.size(), 0) && files.Fsync(fd) == 0) {
      changed = false;
    }
    files.Close(fd);
    Explain(reason, target, step, error);
    outcome.torn = changed;
    return outcome;
  }
  outcome.failed_piece = 0;
  struct stat now;
  if (identity != nullptr)
    *identity = files.Fstat(fd, &now) == 0 ? FileIdentity::Of(now) : FileIdentity{true};
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(fd) != 0) {
    Explain(reason, target, "close", errno);
    outcome.result = Replaced::kNotDurable;
    return outcome;
  }
  outcome.result = Replaced::kDone;
  return outcome;
}

}  // namespace

ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  std::string* reason, FileIdentity* identity) {
  if (reason != nullptr) reason->clear();
  ReplaceOutcome outcome;
  std::string target;
  bool replacing;
  struct stat old;
  const char* link_step = "";
  if (!ResolveLinks(files, path, target, replacing, old, link_step)) {
    Explain(reason, target, link_step, errno);
    outcome.result = Replaced::kRefused;
    return outcome;
  }
  // The old file stays open until the new one is in place: its attributes are
  // read from it, and where no rename can replace it, it is written in place.
  int old_fd = -1;
  if (replacing) {
    old_fd = OpenOld(files, target, old, reason);
    if (old_fd < 0) {
      outcome.result = Replaced::kRefused;
      return outcome;
    }
  }
  // Writes the file in place, `why` saying why, for the note that says so.
  auto in_place = [&](const std::string& why) {
    Conflict conflict;
    if (identity != nullptr) KeepOtherVersion(files, target, old_fd, *identity, false, conflict);
    outcome = WriteInPlace(files, old_fd, target, old.st_size, content, reason, identity);
    outcome.conflict = conflict;
    if (reason == nullptr) return outcome;
    if (outcome.result == Replaced::kDone) {
      *reason = target + ": cannot be replaced (" + why +
                "), so saves write it in place; a crash during a save can tear it";
    } else if (outcome.torn) {
      // Unlike a failed replacement, this one has changed the file.
      *reason += "; it was being written in place and may now be torn";
    }
    return outcome;
  };
  std::string why;
  if (replacing && NoRenameCanReplace(files, target, old, why)) return in_place(why);

  NewFile temp{TempSuffix, 100};
  std::string step;
  if (!CreateNewFile(files, target, temp, step)) {
    const int error = errno;
    if (replacing && DirectoryRefuses(error)) {
      Explain(&why, temp.name, step, error);
      return in_place(why);
    }
    if (old_fd >= 0) files.Close(old_fd);
    Explain(reason, temp.name, step, error);
    outcome.result = Replaced::kRefused;
    return outcome;
  }
  // Keeps a failed step's reason; the clean-up's own errors do not replace it.
  std::string failed_file = temp.name;
  auto fail = [&](const std::string& what, std::size_t piece) {
    Explain(reason, failed_file, what, errno);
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
      Explain(&why, target, "rename", error);
      return in_place(why);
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
    Explain(reason, target, "close", errno);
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
    Explain(reason, dir, "sync directory", errno);
    outcome.result = Replaced::kNotDurable;
  }
  return outcome;
}

}  // namespace folioset
