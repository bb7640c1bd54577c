#include "console/end_signals.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

namespace folioset {
namespace {

volatile sig_atomic_t g_signal = 0;
bool g_hangup_caught = false;

void NoteSignal(int sig) {
  if (g_signal != 0) return;
  g_signal = sig;
  IgnoreLostReader();
}

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void CatchEndSignals() {
  for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = NoteSignal;
    // Any one ends the input alone; another, coming too, changes nothing.
    handler.sa_mask = EndSignalSet();
    if (sigaction(sig, &handler, nullptr) == 0 && sig == SIGHUP) g_hangup_caught = true;
  }
}

int EndSignal() { return g_signal; }

void IgnoreLostReader() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool NoteHangup(int fd) {
  // A terminal that has hung up fails every request with EIO; any other
  // descriptor either answers or is no terminal.
  struct termios settings;
  if (!g_hangup_caught || ::tcgetattr(fd, &settings) == 0 || errno != EIO) return false;
  NoteSignal(SIGHUP);
  return true;
}

ssize_t ReadUnlessEnded(int fd, void* buf, std::size_t size, const sigset_t* also) {
  // The signals are held while the flag is looked at, and let through only
  // by the wait itself, all at once: one that came in between is not lost.
  const sigset_t hold = EndSignalSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &hold, &before);
  sigset_t waiting = before;
  for (int sig = 1; also != nullptr && sig < NSIG; ++sig) {
    if (sigismember(also, sig) == 1) sigdelset(&waiting, sig);
  }
  ssize_t got = -1;
  int error = EINTR;
  struct pollfd ready = {fd, POLLIN, 0};
  if (g_signal == 0) {
    if (::ppoll(&ready, 1, nullptr, &waiting) >= 0) {
      got = ::read(fd, buf, size);
      error = errno;
    } else {
      error = errno;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return got;
}

void RaiseWithDefaultAction(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void EndBySignal(int sig) {
  RaiseWithDefaultAction(sig);
  // Not reached: the default action of both signals ends the process. Were
  // it ever to return, the status says the same as a shell would.
  ::_exit(128 + sig);
}

}  // namespace folioset
