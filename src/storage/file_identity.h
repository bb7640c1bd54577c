// One version of a file as a run last saw it, for a save to find out whether
// another program has changed the file since.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace folioset {

// From fstat of the file open: another program that replaces or rewrites the
// file changes one of these (a rewrite of the same length within the clock's
// grain still changes the change time, which only the kernel sets). So does
// much that leaves the bytes alone (chmod, touch -a, an extended attribute,
// another hard link): where the digest of the bytes is known, the bytes
// decide.
struct FileIdentity {
  bool exists = false;  // false: the run found no file there
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  // The digest (base/digest.h) of the whole file's bytes as this run last
  // read or wrote them, where it did.
  bool has_digest = false;
  std::uint64_t digest = 0;

  static FileIdentity Of(const struct stat& st);
  // Whether `st` describes this very version, as fstat sees it.
  bool Is(const struct stat& st) const;
};

}  // namespace folioset
