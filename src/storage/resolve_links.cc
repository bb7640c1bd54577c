/*
 * Follows a path link by link with lstat and readlink until it meets something that is not a link,
 * or nothing at all. Each pass either ends at the current name or puts the link's target in its
 * place. Before a target is read, the link's owner is checked against its directory.
 */
#include "storage/resolve_links.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "storage/directory.h"

namespace folioset {
namespace {

// The links Linux follows for one path before it gives up (MAXSYMLINKS).
constexpr int kMostLinkHops = 40;

}  // namespace

bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step) {
  resolved = path;
  exists = false;
  for (int hop = 0; hop < kMostLinkHops; ++hop) {
    if (files.Lstat(resolved.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it.
      if (errno == ENOENT) return true;
      step = "lstat";
      return false;
    }
    exists = !S_ISLNK(st.st_mode);
    if (exists) return true;
    if (SharedDirectoryForbids(files, resolved, st.st_uid)) {
      errno = 0;
      step = kOthersLinkStep;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t len = files.Readlink(resolved.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a filled buffer counts as too long.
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
      // A relative target starts at the link's own directory: /a/b pointing to c becomes /a/c.
      const std::size_t slash = resolved.rfind('/');
      if (slash != std::string::npos) next = resolved.substr(0, slash + 1) + next;
    }
    resolved = std::move(next);
  }
  errno = ELOOP;
  step = "lstat";
  return false;
}

bool SharedDirectoryForbids(FileOps& files, const std::string& path, uid_t owner) {
  struct statx dir;
  if (files.Statx(DirectoryOf(path).c_str(), STATX_MODE | STATX_UID, &dir) != 0) return false;
  // Both bits are needed: mode 1777 counts as shared, 0777 and 1775 do not.
  const bool shared = (dir.stx_mode & S_ISVTX) != 0 && (dir.stx_mode & S_IWOTH) != 0;
  return shared && owner != ::geteuid() && owner != dir.stx_uid;
}

}  // namespace folioset
