#include "storage/other_version.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/digest.h"
#include "storage/keep_beside.h"
#include "storage/kept_versions.h"
#include "storage/name_beside.h"
#include "storage/open_regular.h"

namespace folioset {
namespace {

// The version of a file kept beside it: FOLIOSET.dat.conflict where it is
// free, else FOLIOSET.dat.conflict- and a name nobody can foresee.
std::string ConflictSuffix(int n) {
  return n == 0 ? ".conflict" : ".conflict-" + UnforeseeableName();
}

// Checks (and keeps) again while the file goes on changing between a check
// and the next: programs that take no lock saving over and over.
constexpr int kRounds = 4;

// Bytes read at a time for the digest.
constexpr std::size_t kPiece = 64 * 1024;

// The digest of the first `size` bytes of the file open as `fd`; false
// where they cannot all be read (a descriptor open for writing only).
bool DigestOf(FileOps& files, int fd, off_t size, std::uint64_t& value) {
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  Digest digest;
  for (off_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, kPiece));
    const ssize_t got = files.Pread(fd, buffer.get(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    digest.Add(buffer.get(), static_cast<std::size_t>(got));
    at += got;
  }
  value = digest.Value();
  return true;
}

// Whether the file `name` still holds `size` bytes with `digest`: a version
// kept by a link changes with its file.
bool StillHolds(FileOps& files, const std::string& name, off_t size, std::uint64_t digest) {
  struct stat st;
  const char* step = "";
  const int fd = OpenRegular(files, name.c_str(), O_RDONLY, st, step);
  if (fd < 0) return false;
  std::uint64_t now = 0;
  const bool same = st.st_size == size && DigestOf(files, fd, size, now) && now == digest;
  files.Close(fd);
  return same;
}

// One check: the file at `target` against `identity`, and another version
// found there kept. `seen` becomes the version at `target` as the check
// left it, for the check right before the replacement.
void CheckOnce(FileOps& files, const std::string& target, int old_fd, const FileIdentity& identity,
               bool link, Conflict& conflict, FileIdentity& seen) {
  conflict = Conflict{};
  seen = FileIdentity{};
  // What is at the path now: the file the save opened, unless another
  // program has renamed a file over it since.
  struct stat now, opened;
  if (files.Lstat(target.c_str(), &now) != 0) {
    // None: none to keep. None to be seen: taken for the version known, so
    // that the check before the replacement does not take it for another.
    if (errno != ENOENT) seen = identity;
    return;
  }
  int fd = -1;
  bool own = false;
  if (old_fd >= 0 && files.Fstat(old_fd, &opened) == 0 && opened.st_dev == now.st_dev &&
      opened.st_ino == now.st_ino) {
    fd = old_fd;
    now = opened;
  } else {
    const char* step = "";
    fd = OpenRegular(files, target.c_str(), O_RDONLY, now, step);
    if (fd < 0) {
      // Not a file of books, or gone again: the check before the
      // replacement looks at it once more.
      seen = FileIdentity::Of(now);
      return;
    }
    own = true;
  }
  seen = FileIdentity::Of(now);
  bool changed = !identity.Is(now);
  if (identity.exists && identity.has_digest) {
    // A change of the metadata alone (chmod, touch -a, an extended
    // attribute, a backup's hard link) leaves the books as they were; and a
    // rewrite of the same length within the clock's grain leaves the times.
    // The bytes tell both.
    std::uint64_t digest = 0;
    if (now.st_size == identity.size && DigestOf(files, fd, now.st_size, digest)) {
      changed = digest != identity.digest;
      seen.has_digest = true;
      seen.digest = digest;
    } else {
      changed = true;
    }
  }
  if (changed) {
    conflict.found = true;
    conflict.appeared = !identity.exists;
    // The same bytes kept already by this run are not kept again.
    std::uint64_t bytes = seen.digest;
    const bool known = seen.has_digest || DigestOf(files, fd, now.st_size, bytes);
    if (known && KeptAlready(files, target, now.st_size, bytes, conflict.kept) &&
        StillHolds(files, conflict.kept, now.st_size, bytes)) {
      if (own) files.Close(fd);
      return;
    }
    conflict.kept.clear();
    // Where no link can be made (no /proc, another user's file under
    // protected hard links), a copy keeps it all the same.
    if (KeepBeside(files, fd, target, now, now.st_size, ConflictSuffix, link, conflict.kept,
                   conflict.not_kept)) {
      if (known) NoteKept(target, now.st_size, bytes, conflict.kept);
      conflict.not_kept = {};
      // A link changes the file's change time: seen as it is now.
      struct stat after;
      if (files.Fstat(fd, &after) == 0) {
        const FileIdentity digest = seen;
        seen = FileIdentity::Of(after);
        seen.has_digest = digest.has_digest;
        seen.digest = digest.digest;
      }
    } else {
      conflict.left = true;
    }
  }
  if (own) files.Close(fd);
}

// Whether the file at `target` is still the version `seen` describes.
bool StillSeen(FileOps& files, const std::string& target, const FileIdentity& seen) {
  struct stat now;
  if (files.Lstat(target.c_str(), &now) != 0) return !seen.exists;
  return seen.Is(now);
}

}  // namespace

bool KeepOtherVersions(FileOps& files, const std::string& target, int old_fd,
                       const FileIdentity& identity, bool link, Conflict& conflict) {
  FileIdentity seen;
  CheckOnce(files, target, old_fd, identity, link, conflict, seen);
  for (int round = 1;; ++round) {
    if (conflict.left) return false;
    if (StillSeen(files, target, seen)) return true;
    if (round == kRounds) {
      // Still changing: the version there now is left, not replaced unkept.
      conflict.found = true;
      conflict.left = true;
      conflict.not_kept = {target, "changed again while the save kept the last version", 0};
      return false;
    }
    Conflict again;
    const FileIdentity before = seen;
    CheckOnce(files, target, old_fd, before, link, again, seen);
    if (!again.found) continue;
    if (!conflict.found) {
      conflict = again;
      continue;
    }
    if (!again.kept.empty()) conflict.later.push_back(again.kept);
    if (again.left) {
      conflict.left = true;
      conflict.not_kept = again.not_kept;
    }
  }
}

}  // namespace folioset
