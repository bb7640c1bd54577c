/*
 * Blocks three ending signals while an object lives, then restores the earlier mask, so nested
 * holds unwind correctly.
 */
#include "cli/hold_signals.h"

namespace folioset {

EndSignalsHeld::EndSignalsHeld() {
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGHUP);
  sigaddset(&hold, SIGTERM);
  sigaddset(&hold, SIGINT);
  sigprocmask(SIG_BLOCK, &hold, &before_);
}

EndSignalsHeld::~EndSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace folioset
