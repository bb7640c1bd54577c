#include "storage/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
  const int fd = OpenRegular(files, path.c_str(), O_WRONLY, old, step);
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

bool WritePieces(FileOps& files, int fd, const std::vector<Piece>& content, std::size_t& failed) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (!WriteFull(files, fd, content[i].data, content[i].size)) {
      failed = i;
      return false;
    }
  }
  return true;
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

// Writes the file open as `fd` in place: room for the whole content first,
// so that a full disk fails before a byte changes, then the content, cut to
// its length, synced and closed. `old_size` is the file's length before.
ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const std::vector<Piece>& content, std::string* reason) {
  ReplaceOutcome outcome;
  outcome.in_place = true;
  outcome.result = Replaced::kFailed;
  off_t length = 0;
  for (const Piece& p : content) length += static_cast<off_t>(p.size);
  std::size_t failed = content.size();
  const char* step = nullptr;
  if (files.Allocate(fd, length) != 0) {
    step = "fallocate";
    failed = 0;
  } else if (!WritePieces(files, fd, content, failed)) {
    step = "write";
  } else if (files.Ftruncate(fd, length) != 0) {
    step = "ftruncate";
  } else if (files.Fsync(fd) != 0) {
    step = "fsync";
  }
  if (step != nullptr) {
    const int error = errno;
    // Nothing written yet: the length the room grew the file by goes again,
    // leaving it as it was.
    if (failed == 0) files.Ftruncate(fd, old_size);
    files.Close(fd);
    Explain(reason, target, step, error);
    outcome.failed_piece = failed;
    return outcome;
  }
  if (files.Close(fd) != 0) {
    Explain(reason, target, "close", errno);
    outcome.result = Replaced::kNotDurable;
    return outcome;
  }
  outcome.result = Replaced::kDone;
  return outcome;
}

}  // namespace

ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path,
                                  const std::vector<Piece>& content, std::string* reason) {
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
  // Why the file is written in place, for the note that says so.
  auto in_place = [&](const std::string& file, const std::string& step, int error) {
    std::string why;
    Explain(&why, file, step, error);
    outcome = WriteInPlace(files, old_fd, target, old.st_size, content, reason);
    if (reason == nullptr) return outcome;
    if (outcome.result == Replaced::kDone) {
      *reason = target + ": cannot be replaced (" + why +
                "), so saves write it in place; a crash during a save can tear it";
    } else if (outcome.result == Replaced::kFailed && outcome.failed_piece > 0) {
      // Unlike a failed replacement, this one has changed the file.
      *reason += "; it was being written in place and may now be torn";
    }
    return outcome;
  };

  NewFile temp{TempSuffix, 100};
  std::string step;
  if (!CreateNewFile(files, target, temp, step)) {
    const int error = errno;
    if (replacing && DirectoryRefuses(error)) return in_place(temp.name, step, error);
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

  std::size_t failed_piece = 0;
  if (!WritePieces(files, temp.fd, content, failed_piece)) {
    fail("write", failed_piece);
  } else if (replacing) {
    if (!KeepIdentity(files, old_fd, target, old, temp, failed_file, step)) {
      fail(step, content.size());
    }
    failed_file = temp.name;
  } else if (files.Fchmod(temp.fd, NewFileMode(files, DirectoryOf(target))) != 0) {
    fail("fchmod", content.size());
  }
  if (outcome.result == Replaced::kDone && files.Fsync(temp.fd) != 0) {
    fail("fsync", content.size());
  }
  // The name comes last, so that a crash before this leaves no file behind.
  if (outcome.result == Replaced::kDone && !temp.named && !NameNewFile(files, target, temp)) {
    fail("link", content.size());
  }
  // The rename follows the naming at once, which leaves a crash the least
  // room to strand the named file.
  if (outcome.result == Replaced::kDone && files.Rename(temp.name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    if (replacing && RenameRefused(error)) {
      files.Close(temp.fd);
      files.Unlink(temp.name.c_str());
      return in_place(target, "rename", error);
    }
    fail("rename", content.size());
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
