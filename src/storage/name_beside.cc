#include "storage/name_beside.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace folioset {

std::string NameBeside(const std::string& path, const std::string& suffix, std::size_t room) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  room = std::min(room, NAME_MAX - std::min<std::size_t>(suffix.size(), NAME_MAX));
  return path.substr(0, base) + path.substr(base, room) + suffix;
}

std::string UnforeseeableName() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Without getrandom (a kernel before 3.17, or its pool not yet ready at
    // boot), the clock's nanoseconds and the process: harder to foresee than
    // a number counted up, and a name taken is still tried again.
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    static std::uint64_t calls = 0;
    bits = (static_cast<std::uint64_t>(t.tv_nsec) * 0x9e3779b97f4a7c15u) ^
           (static_cast<std::uint64_t>(t.tv_sec) << 20) ^ static_cast<std::uint64_t>(::getpid()) ^
           (++calls << 48);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return hex;
}

}  // namespace folioset
