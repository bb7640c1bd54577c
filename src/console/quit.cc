// The quit question. Its answer is one key from the terminal itself, taken
// without waiting for Enter; the terminal's settings are put back right after
// the key, and also before any signal ends the program while it waits. Only
// settings the program itself changed are put back: a background job never
// gets to change them (it stops first), and must then leave alone whatever
// the shell has set since.
#include "console/quit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console/end_signals.h"
#include "console/process_edge.h"
#include "console/terminal_mode.h"

namespace folioset {
namespace {

constexpr int kNoKey = -1;  // the input has ended
constexpr int kNoTty = -2;  // there is no controlling terminal to ask

// Read by the signal handler, hence plain globals. g_tty_fd is set from just
// before the terminal enters key mode until its settings are back, so any
// signal in between restores them. g_awaiting is set only while the key is
// still to come: a stop and continue returns to key mode only then.
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_awaiting = 0;
struct termios g_saved;
struct termios g_keymode;

// Every signal that would end the process while the terminal is in key mode,
// real-time ones included, and the stop typed at the terminal.
bool Watched(int sig) { return sig == SIGTSTP || EndsTheProcess(sig); }

void RestoreAndReraise(int sig, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const int fd = g_tty_fd;
  RestoreTerminal();
  RaiseWithDefaultAction(sig);
  // Only a stop returns here, once the shell continues us: back to key mode,
  // unless the key was read meanwhile. Continued in the background, that
  // stops us again, so the signals blocked for this handler are let through
  // first: a SIGTERM sent to the stopped job must still end it. SIGHUP and
  // SIGTERM too, which the wait for the key holds but for the wait itself.
  Catch(sig, RestoreAndReraise);
  LetEndSignalsThrough(context);
  if (fd >= 0 && g_awaiting) tcsetattr(fd, TCSANOW, &g_keymode);
  errno = saved_errno;
}

// The next byte from the terminal if one is there already, as the bytes of
// one key press are; false if none is.
bool NextByte(int fd, unsigned char& byte) {
  struct pollfd ready = {fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) return false;
  return ::read(fd, &byte, 1) == 1;
}

// One key press from the terminal: its first byte. A key that sends several
// bytes (a UTF-8 letter, an arrow or function key's escape sequence, Alt
// with a key) is one answer, so the rest of its bytes are read and dropped
// too; nothing after them is, so keys typed ahead still reach the menu.
ssize_t ReadKey(int fd, unsigned char& key) {
  ssize_t got;
  do got = ReadUnlessEnded(fd, &key, 1);
  while (got < 0 && errno == EINTR && !EndRequested());
  // No key, as at the end of input: a hangup or SIGTERM came, or the
  // terminal hung up before its SIGHUP did.
  if (got <= 0) {
    NoteHangup(fd);
    return got;
  }
  unsigned char byte;
  if (key >= 0xC0 && key < 0xF8) {
    // A UTF-8 lead byte says how many continuation bytes follow.
    const int more = key < 0xE0 ? 1 : key < 0xF0 ? 2 : 3;
    for (int i = 0; i < more && NextByte(fd, byte); ++i) {
    }
  } else if (key == 0x1B && NextByte(fd, byte)) {
    if (byte == '[') {
      // A control sequence: parameters, then one final byte from @ to ~.
      for (int i = 0; i < 16 && NextByte(fd, byte) && !(byte >= 0x40 && byte <= 0x7E); ++i) {
      }
    } else if (byte == 'O') {
      NextByte(fd, byte);  // F1 to F4 and the keypad: one more byte
    }
  }
  return 1;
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

  g_tty_fd = fd;
  g_awaiting = 1;
  unsigned char key = 0;
  ssize_t got = -1;
  bool keymode = false;
  {
    const CaughtSignals caught(Watched, RestoreAndReraise);
    // A terminal that refuses key mode is not asked; the key then comes from
    // the input like anywhere else without a terminal.
    keymode = tcsetattr(fd, TCSANOW, &g_keymode) == 0;
    if (keymode) {
      // If standard output cannot take the question, the program ends here,
      // by SIGPIPE or by the output's failure handler; both put the settings
      // back first. After a hangup or SIGTERM the handler lets it go on to
      // the key, which is then no key, as at the end of input.
      out.Flush();
      got = ReadKey(fd, key);
    }
    // The settings go back before the descriptor is forgotten, so a signal
    // at any moment in between finds one or the other still to do.
    g_awaiting = 0;
    RestoreTerminal();
    g_tty_fd = -1;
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

void RestoreTerminal() {
  const int fd = g_tty_fd;
  if (fd < 0) return;
  // Key mode is put back only if it is still set: either it was never set
  // (a background job stops before it can set it), or someone has set the
  // terminal since, and the settings are as they should be.
  PutBackTerminal(fd, g_keymode, g_saved);
}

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
