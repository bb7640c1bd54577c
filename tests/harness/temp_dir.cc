/*
 * Lists a directory's entry names in sorted order without the dot entries, so tests can compare a
 * whole listing; an unopenable directory gives an empty list.
 */
#include "temp_dir.h"

#include <dirent.h>

#include <algorithm>

namespace folioset::testing {

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace folioset::testing
