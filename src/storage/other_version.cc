#include "storage/other_version.h"

#include <fcntl.h>

#include <string>

#include "storage/keep_beside.h"
#include "storage/open_regular.h"

namespace folioset {
namespace {

// The version of a file kept beside it: FOLIOSET.dat.conflict, then
// FOLIOSET.dat.conflict.1, ...
std::string ConflictSuffix(int n) { return ".conflict" + (n == 0 ? "" : "." + std::to_string(n)); }

}  // namespace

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
                   conflict.not_kept)) {
      conflict.not_kept = {};
    }
  }
  if (own) files.Close(fd);
}

}  // namespace folioset
