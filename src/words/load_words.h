// What a load of the data file found, in the words folioset says at its
// start and its companions say as they load it: one wording for the two.
#pragma once

#include <string>

#include "storage/data_file.h"

namespace folioset {

// The line for standard error, without the program's name, that tells what
// the loader found wrong with `file`: "FILE: what"; "" if `report` holds no
// damage. The reason for a failed step is the loader's own line.
std::string LoadDamageLine(const std::string& file, const LoadReport& report);

}  // namespace folioset
