#include "console/line_editor.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/write.h"
#include "books/utf8.h"
#include "console/end_signals.h"
#include "console/output.h"
#include "console/terminal_mode.h"

namespace folioset {
namespace {

// --- The terminal's mode, and every way out of it ------------------------

// Read by the signal handler, hence plain globals. g_tty_fd is set from just
// before the terminal enters the editor's mode until its settings are back;
// g_reading while keys are still awaited: only then does a stop and continue
// put the mode back and ask for the line to be drawn again.
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_out_fd = -1;
volatile sig_atomic_t g_reading = 0;
volatile sig_atomic_t g_redraw = 0;
volatile sig_atomic_t g_resized = 0;
struct termios g_saved;
struct termios g_raw;

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

// Signals that end the process by default, which must find the terminal put
// back first, the stop typed at the terminal, and a change of the window's
// size, which redraws the line. Those the program catches itself (a hangup,
// SIGTERM, SIGINT) end the input instead and are not at their default
// action, so they are left alone here.
bool Watched(int sig) { return sig == SIGTSTP || sig == SIGWINCH || EndsTheProcess(sig); }

void OnSignal(int sig, siginfo_t*, void* context) {
  const int saved_errno = errno;
  if (sig == SIGWINCH) {
    g_resized = 1;
    errno = saved_errno;
    return;
  }
  RestoreEditorTerminal();
  RaiseWithDefaultAction(sig);
  // Only a stop returns here, once the shell continues us: back to the
  // editor's mode, and the prompt and line drawn again, as the shell has
  // written on the screen meanwhile. The wait for a key returns to redraw.
  Catch(sig, OnSignal);
  LetEndSignalsThrough(context);
  const int fd = g_tty_fd;
  if (fd >= 0 && g_reading && !EndRequested() && tcsetattr(fd, TCSANOW, &g_raw) == 0) {
    if (g_out_fd >= 0) WriteAll(g_out_fd, kPasteOn, sizeof kPasteOn - 1);
    g_redraw = 1;
  }
  errno = saved_errno;
}

// The bracketed paste the editor asked for is switched off with the
// terminal's settings.
void PasteOff() {
  if (g_out_fd >= 0) WriteAll(g_out_fd, kPasteOff, sizeof kPasteOff - 1);
}

// The next byte from the terminal if one comes within `ms`, as the bytes of
// one key press or one character do.
bool NextByte(int fd, unsigned char& byte, int ms) {
  struct pollfd ready = {fd, POLLIN, 0};
  if (::poll(&ready, 1, ms) <= 0 || !(ready.revents & POLLIN)) return false;
  return ::read(fd, &byte, 1) == 1;
}

bool InputWaiting(int fd) {
  struct pollfd ready = {fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

struct winsize ScreenSize(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) size.ws_col = 80;
  if (size.ws_row == 0) size.ws_row = 24;
  return size;
}

// --- Characters ----------------------------------------------------------

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed character of `length` bytes at `p`.
std::uint32_t CodePoint(const unsigned char* p, int length) {
  if (length == 1) return p[0];
  std::uint32_t cp = p[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) cp = cp << 6 | (p[i] & 0x3F);
  return cp;
}

int Columns(std::uint32_t cp) {
  // Combining marks take no column of their own.
  if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200B) {
    return 0;
  }
  // East Asian wide and full-width characters, and the emoji, take two.
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// The length of the character at `at` in `text`: a byte that starts no
// well-formed one is a character of its own, as the screen shows it.
std::size_t CharLength(std::string_view text, std::size_t at) {
  const int n = Utf8Character(text.substr(at));
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Where the character before `at` starts.
std::size_t CharBefore(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && Continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  // Bytes that do not form that character are characters of their own.
  return start + CharLength(text, start) == at ? start : at - 1;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The longest start that all of `values` share, cut to whole characters.
std::string CommonStart(const std::vector<std::string>& values) {
  std::string common = values.front();
  for (const std::string& v : values) {
    std::size_t n = 0;
    while (n < common.size() && n < v.size() && common[n] == v[n]) ++n;
    common.resize(n);
  }
  std::size_t keep = 0;
  while (keep < common.size()) {
    const std::size_t n = CharLength(common, keep);
    if (keep + n > common.size()) break;
    keep += n;
  }
  common.resize(keep);
  return common;
}

}  // namespace

std::size_t TerminalWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++width;
      ++i;
      continue;
    }
    const int n = Utf8Character(text.substr(i));
    if (n < 0) {
      ++width;
      ++i;
      continue;
    }
    width += static_cast<std::size_t>(
        Columns(CodePoint(reinterpret_cast<const unsigned char*>(text.data() + i), n)));
    i += static_cast<std::size_t>(n);
  }
  return width;
}

void RestoreEditorTerminal() {
  const int fd = g_tty_fd;
  if (fd < 0) return;
  PutBackTerminal(fd, g_raw, g_saved, PasteOff);
}

bool LineEditor::Wanted(int in, int out) {
  if (!::isatty(in) || !::isatty(out)) return false;
  const char* term = ::getenv("TERM");
  return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

bool LineEditor::Flush() {
  if (pending_.empty()) return true;
  const int error = WriteAll(out_, pending_.data(), pending_.size(), EndRequested);
  pending_.clear();
  if (error == 0) return true;
  errno = error;
  return false;
}

void LineEditor::Refresh(bool whole) {
  const std::size_t cols = ScreenSize(out_).ws_col;
  std::size_t pw = TerminalWidth(prompt_);
  // A prompt as wide as the screen leaves the line a screen of its own.
  if (pw + 2 > cols) pw = 0;
  const std::size_t room = cols - pw - 1;
  if (TerminalWidth(line_) <= room) {
    scroll_ = 0;
  } else {
    if (pos_ < scroll_) scroll_ = pos_;
    while (TerminalWidth(std::string_view(line_).substr(scroll_, pos_ - scroll_)) > room) {
      scroll_ += CharLength(line_, scroll_);
    }
  }
  std::size_t end = scroll_;
  std::size_t width = 0;
  while (end < line_.size()) {
    const std::size_t n = CharLength(line_, end);
    const std::size_t w = TerminalWidth(std::string_view(line_).substr(end, n));
    if (width + w > room) break;
    width += w;
    end += n;
  }
  std::string s = "\r";
  if (whole) {
    s += prompt_;
    if (pw == 0 && !prompt_.empty()) s += "\r\n";
  } else if (pw > 0) {
    s += "\x1b[" + std::to_string(pw) + "C";
  }
  s.append(line_, scroll_, end - scroll_);
  s += "\x1b[0K\r";
  const std::size_t at =
      pw + TerminalWidth(std::string_view(line_).substr(scroll_, pos_ - scroll_));
  if (at > 0) s += "\x1b[" + std::to_string(at) + "C";
  Emit(s);
}

void LineEditor::Recall(int step, const std::vector<std::string>& past) {
  const int last = static_cast<int>(past.size()) - 1;
  const int next = shown_ + step;
  if (next < -1 || next > last) return;
  if (shown_ == -1) typed_ = line_;
  shown_ = next;
  line_ = shown_ == -1 ? typed_ : past[static_cast<std::size_t>(last - shown_)];
  pos_ = line_.size();
  Refresh(false);
}

void LineEditor::Complete(const LineOffer& offer, bool listed_before) {
  std::vector<std::string> values;
  if (offer.choices) offer.choices(values);
  std::vector<std::string> fit;
  for (std::string& v : values) {
    if (!v.empty() && v.compare(0, line_.size(), line_) == 0) fit.push_back(std::move(v));
  }
  std::sort(fit.begin(), fit.end());
  fit.erase(std::unique(fit.begin(), fit.end()), fit.end());
  if (fit.empty()) {
    Emit("\a");
    return;
  }
  const std::string common = fit.size() == 1 ? fit.front() : CommonStart(fit);
  if (common.size() > line_.size() || (fit.size() == 1 && common != line_)) {
    line_ = common;
    pos_ = line_.size();
    Refresh(false);
    return;
  }
  if (!listed_before) {
    Emit("\a");
    return;
  }
  // The choices in columns under the line, at most a screen of them, then
  // the prompt and the line again below them.
  const struct winsize size = ScreenSize(out_);
  std::size_t widest = 0;
  for (const std::string& v : fit) widest = std::max(widest, TerminalWidth(v));
  const std::size_t cell = widest + 2;
  const std::size_t per_row = std::max<std::size_t>(1, size.ws_col / cell);
  const std::size_t rows_room = size.ws_row > 3 ? size.ws_row - 3 : 1;
  const std::size_t shown = std::min(fit.size(), per_row * rows_room);
  std::string s = "\r\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& v = fit[i];
    const bool row_end = (i + 1) % per_row == 0 || i + 1 == shown;
    if (TerminalWidth(v) > size.ws_col) {
      s += v.substr(0, size.ws_col - 1);
    } else {
      s += v;
      if (!row_end) s.append(cell - TerminalWidth(v), ' ');
    }
    if (row_end) s += "\r\n";
  }
  if (shown < fit.size()) s += "(" + std::to_string(fit.size() - shown) + " more)\r\n";
  Emit(s);
  Refresh(true);
}

LineEditor::Result LineEditor::Read(Output& out, const LineOffer& offer, std::string& line,
                                    int& error) {
  error = 0;
  line.clear();
  struct termios saved;
  if (tcgetattr(in_, &saved) != 0) return Result::kNoEditing;
  struct termios raw = saved;
  // No echo and no line discipline: the editor draws the line. Signals stay
  // the terminal's (ISIG), and output is processed as always (OPOST).
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  const CaughtSignals caught(Watched, OnSignal);
  g_saved = saved;
  g_raw = raw;
  g_out_fd = out_;
  g_redraw = 0;
  g_reading = 1;
  g_tty_fd = in_;
  if (tcsetattr(in_, TCSANOW, &raw) != 0) {
    g_reading = 0;
    g_tty_fd = -1;
    return EndRequested() ? Result::kEnded : Result::kNoEditing;
  }
  out.Flush();
  prompt_ = out.last_line();
  line_.clear();
  pos_ = scroll_ = 0;
  shown_ = -1;
  typed_.clear();
  Emit(kPasteOn);

  std::vector<std::string>& past = history_[prompt_];
  std::vector<std::string> offered = past;
  if (!offer.present.empty() && (offered.empty() || offered.back() != offer.present)) {
    offered.emplace_back(offer.present);
  }

  Result result = Result::kLine;
  bool tabbed = false;
  for (bool done = false; !done;) {
    if (g_redraw) {
      g_redraw = 0;
      Emit("\r\n");
      Refresh(true);
    }
    if (g_resized) {
      g_resized = 0;
      Refresh(false);
    }
    if (!pending_.empty() && !InputWaiting(in_) && !Flush()) {
      error = errno;
      result = Result::kWriteFailed;
      break;
    }
    unsigned char c;
    const ssize_t got = ReadUnlessEnded(in_, &c, 1);
    if (got != 1) {
      if (got < 0 && errno == EINTR && !EndRequested()) continue;
      if (got < 0 && errno != EINTR) error = errno;
      if (NoteHangup(in_)) error = 0;
      result = Result::kEnded;
      break;
    }
    const bool was_tab = tabbed;
    tabbed = false;
    const bool cr_before = cr_in_paste_;
    cr_in_paste_ = false;
    std::string inserted;
    switch (c) {
      case '\r':
        cr_in_paste_ = in_paste_;
        done = true;
        break;
      case '\n':
        // A pasted CR LF is one line end, not an empty answer after it.
        if (!(in_paste_ && cr_before)) done = true;
        break;
      case '\t':
        if (in_paste_) {
          inserted = " ";
        } else {
          Complete(offer, was_tab);
          tabbed = true;
        }
        break;
      case 0x7F:
      case 0x08:  // Backspace
        if (pos_ > 0) {
          const std::size_t start = CharBefore(line_, pos_);
          line_.erase(start, pos_ - start);
          pos_ = start;
          Refresh(false);
        }
        break;
      case 0x04:  // Ctrl-D: the end of input on an empty line, else Delete
        if (line_.empty()) {
          result = Result::kEnded;
          done = true;
        } else if (pos_ < line_.size()) {
          line_.erase(pos_, CharLength(line_, pos_));
          Refresh(false);
        }
        break;
      case 0x01:  // Ctrl-A
        pos_ = 0;
        Refresh(false);
        break;
      case 0x05:  // Ctrl-E
        pos_ = line_.size();
        Refresh(false);
        break;
      case 0x02:  // Ctrl-B
        pos_ = CharBefore(line_, pos_);
        Refresh(false);
        break;
      case 0x06:  // Ctrl-F
        if (pos_ < line_.size()) pos_ += CharLength(line_, pos_);
        Refresh(false);
        break;
      case 0x0B:  // Ctrl-K
        line_.erase(pos_);
        Refresh(false);
        break;
      case 0x15:  // Ctrl-U
        line_.erase(0, pos_);
        pos_ = 0;
        Refresh(false);
        break;
      case 0x17: {  // Ctrl-W: the word before the cursor, and the blanks after it
        std::size_t start = pos_;
        while (start > 0 && Blank(line_[start - 1])) --start;
        while (start > 0 && !Blank(line_[start - 1])) --start;
        line_.erase(start, pos_ - start);
        pos_ = start;
        Refresh(false);
        break;
      }
      case 0x0C:  // Ctrl-L
        Emit("\x1b[H\x1b[2J");
        Refresh(true);
        break;
      case 0x10:  // Ctrl-P
        Recall(1, offered);
        break;
      case 0x0E:  // Ctrl-N
        Recall(-1, offered);
        break;
      case 0x1B: {
        // An escape sequence: ESC [ parameters final, ESC O final, or ESC
        // and a key (Alt). A lone ESC is no key here.
        unsigned char b;
        if (!NextByte(in_, b, 100)) break;
        std::string params;
        unsigned char final = 0;
        if (b == '[') {
          while (params.size() < 16 && NextByte(in_, b, 100)) {
            if (b >= 0x40 && b <= 0x7E) {
              final = b;
              break;
            }
            params += static_cast<char>(b);
          }
        } else if (b == 'O') {
          if (!NextByte(in_, final, 100)) break;
        } else {
          if (b == 'b' || b == 'f') final = b == 'b' ? 'w' : 'e';
        }
        const bool ctrl = params.size() > 2 && params.compare(params.size() - 2, 2, ";5") == 0;
        if (final == '~') {
          const int n = std::atoi(params.c_str());
          if (n == 200) in_paste_ = true;
          if (n == 201) in_paste_ = false;
          if (n == 1 || n == 7) final = 'H';
          if (n == 4 || n == 8) final = 'F';
          if (n == 3 && pos_ < line_.size()) {
            line_.erase(pos_, CharLength(line_, pos_));
            Refresh(false);
          }
        }
        if ((final == 'C' && ctrl) || final == 'e') {
          while (pos_ < line_.size() && Blank(line_[pos_])) ++pos_;
          while (pos_ < line_.size() && !Blank(line_[pos_])) ++pos_;
          Refresh(false);
        } else if ((final == 'D' && ctrl) || final == 'w') {
          while (pos_ > 0 && Blank(line_[pos_ - 1])) --pos_;
          while (pos_ > 0 && !Blank(line_[pos_ - 1])) --pos_;
          Refresh(false);
        } else if (final == 'A') {
          Recall(1, offered);
        } else if (final == 'B') {
          Recall(-1, offered);
        } else if (final == 'C') {
          if (pos_ < line_.size()) pos_ += CharLength(line_, pos_);
          Refresh(false);
        } else if (final == 'D') {
          pos_ = CharBefore(line_, pos_);
          Refresh(false);
        } else if (final == 'H') {
          pos_ = 0;
          Refresh(false);
        } else if (final == 'F') {
          pos_ = line_.size();
          Refresh(false);
        }
        break;
      }
      default:
        if (c < 0x20) break;  // no other control key is a character of the line
        inserted = static_cast<char>(c);
        // A character of several bytes goes in whole.
        if (c >= 0xC0 && c < 0xF8) {
          const int more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
          unsigned char b;
          for (int i = 0; i < more && NextByte(in_, b, 100); ++i) inserted += static_cast<char>(b);
        }
        break;
    }
    if (!inserted.empty() && line_.size() + inserted.size() <= kMaxLine) {
      line_.insert(pos_, inserted);
      pos_ += inserted.size();
      const std::size_t cols = ScreenSize(out_).ws_col;
      if (pos_ == line_.size() && scroll_ == 0 &&
          TerminalWidth(prompt_) + TerminalWidth(line_) + 1 < cols) {
        Emit(inserted);  // the common case: typed at the end, and it fits
      } else {
        Refresh(false);
      }
    }
  }

  g_reading = 0;
  if (result == Result::kLine) {
    // The whole end of the line is shown as it was taken.
    if (scroll_ != 0 || pos_ != line_.size()) {
      pos_ = line_.size();
      Refresh(false);
    }
    Emit("\n");
    line = line_;
    if (!line_.empty() && (past.empty() || past.back() != line_)) past.push_back(line_);
  }
  int write_error = 0;
  if (result != Result::kWriteFailed && !Flush()) write_error = errno;
  pending_.clear();
  RestoreEditorTerminal();
  g_tty_fd = -1;
  if (write_error != 0 && result == Result::kLine) {
    error = write_error;
    result = Result::kWriteFailed;
  }
  return result;
}

}  // namespace folioset
