// A count and its noun, "1 book" or "2 books", as every program words them.
#pragma once

#include <cstdint>
#include <string>

namespace folioset {

// "N ONE" for 1, "N MANY" for any other count.
inline std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace folioset
