/*
 * Takes signals over while the terminal has the program's own settings, and puts the old settings
 * and the old actions back. CaughtSignals installs a handler through Catch when it is built and
 * undoes that when it is destroyed; in between, the handler puts the terminal back with
 * PutBackTerminal and calls LetEndSignalsThrough before it sets the terminal again. The order
 * matters: the signals are caught before the settings change, and the settings go back before the
 * destructor runs.
 */
#include "console/terminal_mode.h"

#include <string.h>
#include <ucontext.h>

namespace folioset {
namespace {

// Whether two sets of terminal settings are the same, as far as tcsetattr
// sets them.
bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

bool EndsTheProcess(int sig) {
  switch (sig) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGKILL:
    case SIGSTOP:
      return false;
    default:
      return true;
  }
}

void PutBackTerminal(int fd, const struct termios& ours, const struct termios& saved,
                     void (*also)()) {
  struct termios now;
  if (tcgetattr(fd, &now) != 0 || !SameSettings(now, ours)) return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(fd, TCSANOW, &saved);
  if (also != nullptr) also();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void Catch(int sig, SignalHandler handler) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGTTOU);
  sigaction(sig, &action, nullptr);
}

void LetEndSignalsThrough(void* context) {
  // The context holds the mask from before the handler ran. Only a copy is changed, so when the
  // handler returns the old mask is back, and with it any hold on these three signals.
  sigset_t before = static_cast<ucontext_t*>(context)->uc_sigmask;
  sigdelset(&before, SIGHUP);
  sigdelset(&before, SIGTERM);
  sigdelset(&before, SIGINT);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

CaughtSignals::CaughtSignals(bool (*watched)(int sig), SignalHandler handler) {
  for (int sig = 1; sig < NSIG; ++sig) {
    caught_[sig] = false;
    if (!watched(sig) || sigaction(sig, nullptr, &previous_[sig]) != 0) continue;
    if (previous_[sig].sa_handler != SIG_DFL) continue;
    Catch(sig, handler);
    caught_[sig] = true;
  }
}

CaughtSignals::~CaughtSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (caught_[sig]) sigaction(sig, &previous_[sig], nullptr);
  }
}

}  // namespace folioset
