// A hangup, SIGTERM or Ctrl-C that comes while a file is written waits for
// the write to be done: a kill between two writes of a save in place leaves
// a file only a repair can read. The menu and the companions hold them so.
#pragma once

#include <signal.h>

namespace folioset {

// Holds SIGHUP, SIGTERM and SIGINT off while it lives; one that came
// meanwhile acts once it is gone, by its own action.
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGHUP);
    sigaddset(&hold, SIGTERM);
    sigaddset(&hold, SIGINT);
    sigprocmask(SIG_BLOCK, &hold, &before_);
  }
  ~EndSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace folioset
