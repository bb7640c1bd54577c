#include "storage/rename_rule.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "storage/directory.h"
#include "storage/resolve_links.h"

namespace folioset {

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
    rule.refusal = {dir, "not writable", errno};
  }
  return rule;
}

bool SaveRenames(FileOps& files, const char* path, const struct stat& file) {
  std::string target;
  bool exists = false;
  struct stat st;
  const char* step = "";
  if (!ResolveLinks(files, path, target, exists, st, step) || !exists) return false;
  // Still the file that was read?
  if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) return false;
  const RenameRule rule = JudgeRename(files, target, st);
  return rule.known && rule.in_place == InPlaceCause::kNone;
}

bool DirectoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace folioset
