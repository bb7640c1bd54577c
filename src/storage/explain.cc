#include "storage/explain.h"

#include <cstring>
#include <string>

namespace folioset {

std::string StepFailure::Line() const {
  // A bare name's directory is ".", which few read as the one they are in.
  std::string line = (file == "." ? std::string("the current directory") : file) + ": " + step;
  if (error != 0) line += std::string(": ") + std::strerror(error);
  return line;
}

void Explain(std::string* reason, const std::string& file, const std::string& step, int error) {
  if (reason != nullptr) *reason = StepFailure{file, step, error}.Line();
}

void Explain(std::string* reason, const std::string& file, const std::string& what) {
  if (reason != nullptr) *reason = file + ": " + what;
}

}  // namespace folioset
