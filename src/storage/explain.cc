#include "storage/explain.h"

#include <cstring>
#include <string>

namespace folioset {

void Explain(std::string* reason, const std::string& file, const std::string& step, int error) {
  if (reason == nullptr) return;
  *reason = file + ": " + step;
  if (error != 0) *reason += std::string(": ") + std::strerror(error);
}

void Explain(std::string* reason, const std::string& file, const std::string& what) {
  if (reason != nullptr) *reason = file + ": " + what;
}

}  // namespace folioset
