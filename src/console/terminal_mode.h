// What the quit question and the line editor share to set the terminal for
// a while and put it back on every way out, signal handlers included: all
// of it allocates nothing and makes only async-signal-safe calls.
#pragma once

#include <signal.h>
#include <termios.h>

namespace folioset {

// Puts `saved` back on the terminal at `fd` if it still has `ours`: other
// settings are not ours to change (someone has set the terminal since, the
// shell at a stop, or ours were never set). Putting our own change back
// must never stop the program, even in the background, so SIGTTOU is held
// off meanwhile, and `also`, when given, runs while it is.
void PutBackTerminal(int fd, const struct termios& ours, const struct termios& saved,
                     void (*also)() = nullptr);

// Whether a signal's default action ends the process: not for the ignored
// ones, the stops, nor the two that cannot be caught.
bool EndsTheProcess(int sig);

using SignalHandler = void (*)(int sig, siginfo_t* info, void* context);

// Puts `handler` on `sig`. No other signal may run a handler again before it
// is done, but SIGTTOU stays open: continued in the background, the program
// must stop at tcsetattr rather than take the terminal from the shell. No
// SA_RESTART: a wait for a key returns.
void Catch(int sig, SignalHandler handler);

// Inside such a handler, lets the signals that end the input (a hangup,
// SIGTERM, SIGINT) through: continued in the background, the program stops
// again at tcsetattr, and a SIGTERM sent to the stopped job must still end it.
void LetEndSignalsThrough(void* context);

// `handler` on each signal `watched` names while this lives, with what it
// replaced put back after. A signal the program was started to ignore (nohup,
// a background job) must not end it here either, so only default actions are
// replaced.
class CaughtSignals {
 public:
  CaughtSignals(bool (*watched)(int sig), SignalHandler handler);
  ~CaughtSignals();
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  struct sigaction previous_[NSIG];
  bool caught_[NSIG];
};

}  // namespace folioset
