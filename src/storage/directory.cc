/*
 * Finds a file's directory from the text of its path, and syncs it through FileOps.
 */
#include "storage/directory.h"

#include <errno.h>

#include <string>

namespace folioset {

bool SyncDirectory(FileOps& files, const std::string& dir) {
  return files.SyncDir(dir.c_str()) == 0 || errno == EACCES || errno == EINVAL;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", not an empty name.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace folioset
