#include "storage/new_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>

#include <string>

#include "storage/attributes.h"
#include "storage/directory.h"
#include "storage/name_beside.h"

namespace folioset {
namespace {

// Readable and writable by its maker alone, until it is whole.
constexpr mode_t kPrivateMode = 0600;
// The permission bits, set-id and sticky bits included, that a file keeps.
constexpr mode_t kPermissionBits = 07777;

}  // namespace

bool CreateNewFile(FileOps& files, const std::string& target, NewFile& out, std::string& step) {
  const std::string dir = DirectoryOf(target);
  out.name = NameBeside(target, out.suffix(0), NAME_MAX);
#ifdef O_TMPFILE
  out.fd = files.Open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateMode);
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
        return out.fd =
                   files.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode);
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
  return files.Fchmod(f.fd, old.st_mode & kPermissionBits) == 0;
}

}  // namespace folioset
