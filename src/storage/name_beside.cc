#include "storage/name_beside.h"

#include <limits.h>

#include <algorithm>
#include <string>

namespace folioset {

std::string NameBeside(const std::string& path, const std::string& suffix, std::size_t room) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  room = std::min(room, NAME_MAX - std::min<std::size_t>(suffix.size(), NAME_MAX));
  return path.substr(0, base) + path.substr(base, room) + suffix;
}

}  // namespace folioset
