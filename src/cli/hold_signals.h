// A hangup, SIGTERM or Ctrl-C that comes while a companion writes a file
// waits for the write to be done, as folioset's own save does: a kill
// between two writes of a save in place leaves a file only a repair can
// read.
#pragma once

#include <signal.h>

namespace folioset {

// Holds SIGHUP, SIGTERM and SIGINT off while it lives; one that came
// meanwhile acts once it is gone, by its own action.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace folioset
