// The one line a failure of a file's step is told in, without the program's
// name: "FILE: STEP: what the system says".
#pragma once

#include <string>

namespace folioset {

// Sets `reason`, if asked for, to "FILE: STEP: what the system says of
// `error`", the one line a failure is told in; "FILE: STEP" for an error of
// 0, a step refused for no reason of the system's.
void Explain(std::string* reason, const std::string& file, const std::string& step, int error);
// Sets `reason`, if asked for, to "FILE: what is wrong".
void Explain(std::string* reason, const std::string& file, const std::string& what);

}  // namespace folioset
