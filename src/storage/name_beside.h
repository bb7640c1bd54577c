// Names for files made beside another one (a save's new file, a kept
// version), and the one way to find a free one.
#pragma once

#include <errno.h>

#include <cstddef>
#include <string>

namespace folioset {

// The name of a file beside `path`: `path` followed by `suffix`, with the
// file's own name cut to at most `room` bytes, and further where the whole
// would not fit in a directory entry (NAME_MAX).
std::string NameBeside(const std::string& path, const std::string& suffix, std::size_t room);

// Sixteen hex digits nobody can foresee (from getrandom), for a name that
// another user cannot take in advance and that cannot run out: tried again
// on the rare one taken, it is free.
std::string UnforeseeableName();

// Tries `attempt(name)` on the names beside `path` with `suffix(0)`,
// `suffix(1)`, ... in turn, at most `tries` of them, until one is not taken
// (EEXIST). Where a directory refuses a name as too long although it fits
// NAME_MAX (a file system with shorter entries), the file's own name is cut
// further and the same number tried again. `attempt` returns what its system
// call returns (-1 with errno set on failure). Returns true with `name` set
// to the name that took; false with errno set, and `name` the last tried.
template <typename Suffix, typename Attempt>
bool FirstFreeName(const std::string& path, Suffix suffix, int tries, Attempt attempt,
                   std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  std::size_t room = base;
  for (int n = 0; n < tries; ++n) {
    name = NameBeside(path, suffix(n), room);
    if (attempt(name) >= 0) return true;
    if (errno == ENAMETOOLONG && room > 0) {
      room /= 2;
      --n;
      continue;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace folioset
