// The words for a step on a file that failed or was refused, and the one
// line such a failure is told in, "FILE: STEP: what the system says", as the
// menu and the companions all say it.
#pragma once

#include <string>

#include "storage/replace_file.h"
#include "storage/step.h"

namespace folioset {

// The step in a few words ("write", "not a regular file"); "" for kNone.
const char* StepWords(Step step);

// "FILE: STEP: what the system says of its errno"; "FILE: STEP" for errno 0.
// A step with a detail (an attribute's name) has it after the step's words.
std::string FailureLine(const StepFailure& failure);

// FailureLine for a step that failed; "" where none did.
std::string FailureLineIfAny(const StepFailure& failure);

}  // namespace folioset
