// The main menu.
#pragma once

#include "console/session.h"

namespace folioset {

// Prints the menu and runs the chosen commands until the user quits or the
// input ends (status 0 either way, unless reading the input failed).
[[noreturn]] void RunMainMenu(Session& s);

}  // namespace folioset
