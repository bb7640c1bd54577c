// The quit question. Its answer is one key from the terminal itself, taken
// without waiting for Enter; the terminal's settings are put back right after
// the key, and also if the program is interrupted while it waits.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console/session.h"

namespace folioset {
namespace {

constexpr int kNoKey = -1;  // the input has ended
constexpr int kNoTty = -2;  // there is no controlling terminal to ask

// Read by the signal handler, hence plain globals. g_tty_fd is set only
// while the terminal is (or is about to be) in key mode, so a signal that
// comes after the settings are back leaves the terminal alone.
volatile sig_atomic_t g_tty_fd = -1;
struct termios g_saved;
struct termios g_keymode;

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreAndReraise(int sig) {
  const int saved_errno = errno;
  const int fd = g_tty_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved);
  signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  // Only a stop returns here, once the shell continues us: back to key mode,
  // unless the key was read meanwhile.
  struct sigaction again {};
  again.sa_handler = RestoreAndReraise;
  sigemptyset(&again.sa_mask);
  sigaction(sig, &again, nullptr);
  if (fd >= 0 && g_tty_fd >= 0) tcsetattr(fd, TCSANOW, &g_keymode);
  errno = saved_errno;
}

// One key from the controlling terminal, echoed by the terminal. `out` is
// flushed only once the terminal is in key mode, so a key typed as soon as
// the question shows is already taken as a key.
int ReadTerminalKey(Output& out) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kNoTty;
  if (tcgetattr(fd, &g_saved) != 0) {
    ::close(fd);
    return kNoTty;
  }
  g_keymode = g_saved;
  g_keymode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  g_keymode.c_lflag |= ECHO;
  g_keymode.c_cc[VMIN] = 1;
  g_keymode.c_cc[VTIME] = 0;

  struct sigaction handler {};
  handler.sa_handler = RestoreAndReraise;
  sigemptyset(&handler.sa_mask);
  struct sigaction previous[sizeof kWatched / sizeof kWatched[0]];
  g_tty_fd = fd;
  for (std::size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i) {
    sigaction(kWatched[i], nullptr, &previous[i]);
    // A signal the program was started to ignore (nohup, a background job)
    // must not end it here either.
    if (previous[i].sa_handler != SIG_IGN) sigaction(kWatched[i], &handler, nullptr);
  }

  unsigned char key = 0;
  ssize_t got = -1;
  // A terminal that refuses key mode is not asked; the key then comes from
  // the input like anywhere else without a terminal.
  const bool keymode = tcsetattr(fd, TCSANOW, &g_keymode) == 0;
  if (keymode) {
    out.Flush();
    do got = ::read(fd, &key, 1);
    while (got < 0 && errno == EINTR);
  }
  g_tty_fd = -1;
  tcsetattr(fd, TCSANOW, &g_saved);

  for (std::size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i) {
    sigaction(kWatched[i], &previous[i], nullptr);
  }
  ::close(fd);
  if (!keymode) return kNoTty;
  return got == 1 ? key : kNoKey;
}

// Without a terminal the key is the first character of the next input line,
// written out as the terminal would have echoed it. An empty line is the
// Enter key.
int ReadLineKey(Session& s) {
  char line[2];
  const int len = s.in.ReadLine(line, sizeof line);
  if (len == Input::kEnded) return kNoKey;
  const char key = len == 0 ? '\n' : line[0];
  s.out.Put(key);
  return static_cast<unsigned char>(key);
}

int ReadQuitKey(Session& s) {
  const int key = ReadTerminalKey(s.out);
  return key != kNoTty ? key : ReadLineKey(s);
}

}  // namespace

void ConfirmQuit(Session& s) {
  for (;;) {
    s.out.Write("Are you sure? (Y/N): ");
    const int key = ReadQuitKey(s);
    s.out.Write("\n");
    if (key == kNoKey) Exit(s, 0);
    if (key == 'y' || key == 'Y') Exit(s, 0);
    if (key == 'n' || key == 'N') {
      s.out.Write("\n");
      return;
    }
  }
}

}  // namespace folioset
