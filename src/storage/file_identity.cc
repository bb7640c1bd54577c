/*
 * Copies from a stat result the fields that tell versions of a file apart, and compares them
 * later.
 */
#include "storage/file_identity.h"

namespace folioset {

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

// An identity with `exists` false matches nothing, and the digest is not compared.
bool FileIdentity::Is(const struct stat& st) const {
  return exists && device == st.st_dev && inode == st.st_ino && size == st.st_size &&
         modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec &&
         changed.tv_sec == st.st_ctim.tv_sec && changed.tv_nsec == st.st_ctim.tv_nsec;
}

}  // namespace folioset
