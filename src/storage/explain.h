// The one line a failure of a file's step is told in, without the program's
// name: "FILE: STEP: what the system says". Storage hands out the facts
// (StepFailure); the faces and the loader's reasons make them this line.
#pragma once

#include <string>

namespace folioset {

// A step on a file that failed or was refused.
struct StepFailure {
  std::string file;  // the data file, its directory or a file beside it, as given
  std::string step;  // the call or check that failed ("write", "not writable"); empty: none
  int error = 0;     // errno; 0 for a step refused for no reason of the system's

  bool happened() const { return !step.empty(); }
  // "FILE: STEP: what the system says of `error`"; "FILE: STEP" for 0; the
  // directory "." is "the current directory".
  std::string Line() const;
};

// Sets `reason`, if asked for, to StepFailure{file, step, error}.Line().
void Explain(std::string* reason, const std::string& file, const std::string& step, int error);
// Sets `reason`, if asked for, to "FILE: what is wrong".
void Explain(std::string* reason, const std::string& file, const std::string& what);

}  // namespace folioset
