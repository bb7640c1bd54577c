// What a load of the data file found, in the words folioset says at its
// start and its companions say as they load it: one wording for the two.
#pragma once

#include <string>

#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {

// The line for standard error, without the program's name, that tells what
// the load of `file` found: what is wrong with its content ("FILE: what"),
// else the step that failed, if any (`failed`, as the loader set it, told as
// "FILE: STEP: why"); "" for a load with nothing to tell.
std::string LoadLine(const std::string& file, const StepFailure& failed, const LoadReport& report);

}  // namespace folioset
