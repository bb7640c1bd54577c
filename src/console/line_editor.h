// The line editor for a person typing at a terminal, in the spirit of
// linenoise: one line at a time, in a mode of the terminal's own (no echo,
// no line discipline) that lasts only while the line is read, with the
// settings put back on every way out. What the line holds is what the
// screen shows: keys that move or delete are never stored as bytes.
//
// Keys: Left/Right (Ctrl-B/Ctrl-F), Home/End (Ctrl-A/Ctrl-E), Alt-B/Alt-F by
// word, Backspace and Delete by character (UTF-8), Ctrl-U (to the start),
// Ctrl-K (to the end), Ctrl-W (the word before the cursor), Ctrl-L (redraw),
// Up/Down (Ctrl-P/Ctrl-N) through the earlier answers to the same prompt,
// Tab to complete from the values offered; Enter ends the line, Ctrl-D on an
// empty line ends the input. A pasted block (bracketed paste where the
// terminal offers it) answers the prompts in turn, line by line, as typed
// lines would. Ctrl-C, Ctrl-Z and Ctrl-\ stay the terminal's signals.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace folioset {

class Output;

// What a line may be offered besides the answers given earlier to its prompt.
struct LineOffer {
  // Fills the values Tab completes from; called only when Tab is pressed.
  std::function<void(std::vector<std::string>&)> choices;
  // A value offered first with Up, as an edited field's present value.
  std::string_view present;
};

class LineEditor {
 public:
  // Whether a person types at a terminal: `in` and `out` are both
  // terminals, and TERM names one that can move its cursor.
  static bool Wanted(int in, int out);

  LineEditor(int in, int out) : in_(in), out_(out) {}

  enum class Result {
    kLine,       // `line` holds what was typed
    kEnded,      // the input ended (Ctrl-D, a hangup, a signal that ends it)
    kNoEditing,  // the terminal refused the editor's mode: read it plainly
    kWriteFailed,
  };
  // Reads one line after the prompt that `out` holds: it is flushed only
  // once the terminal is in the editor's mode, so that keys typed as soon
  // as the prompt shows are the editor's. `error` is the errno of a failed
  // read that ended the input, or of the failed write (kWriteFailed); 0
  // otherwise.
  Result Read(Output& out, const LineOffer& offer, std::string& line, int& error);

  // The most a line takes; keys past it are refused.
  static constexpr std::size_t kMaxLine = 4096;

 private:
  bool Flush();
  void Emit(std::string_view text) { pending_.append(text); }
  void Refresh(bool whole);
  void Complete(const LineOffer& offer, bool listed_before);
  void Recall(int step, const std::vector<std::string>& past);

  int in_;
  int out_;
  std::string pending_;  // screen output not yet written
  // The line being edited, its prompt and where the cursor is in it.
  std::string line_;
  std::string prompt_;
  std::size_t pos_ = 0;
  std::size_t scroll_ = 0;  // the first byte shown, where the line is wider than the screen
  int shown_ = -1;     // Up/Down: the earlier answer shown, counted back; -1 for the line typed
  std::string typed_;  // the line typed, kept while earlier ones are shown
  std::map<std::string, std::vector<std::string>, std::less<>> history_;
  bool in_paste_ = false;
  bool cr_in_paste_ = false;  // a pasted CR was the last key: a LF after it is the same line end
};

// Display columns of `text` on a terminal: a UTF-8 character is one column,
// an East Asian wide one two, a combining mark none; any byte that is not
// UTF-8 one.
std::size_t TerminalWidth(std::string_view text);

// Puts the terminal back if the line editor has it in its mode. Safe in a
// signal handler, and for anything that ends the process at once.
void RestoreEditorTerminal();

}  // namespace folioset
