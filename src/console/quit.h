// The quit question, and the terminal it may change.
#pragma once

#include "console/session.h"

namespace folioset {

// Asks "Are you sure? (Y/N): " until it gets Y or N. Returns if the user
// answers N; otherwise ends the process with status 0.
void ConfirmQuit(Session& s);

// Puts the terminal's settings back if the quit question has changed them.
// Safe in a signal handler, and for anything that ends the process at once.
void RestoreTerminal();

}  // namespace folioset
