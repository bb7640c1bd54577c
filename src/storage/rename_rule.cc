#include "storage/rename_rule.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "storage/directory.h"
#include "storage/explain.h"

namespace folioset {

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

bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace folioset
