// Line input from standard input, and number conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/line_editor.h"

namespace folioset {

class Output;

class Input {
 public:
  // ReadLine's result when the input had already ended.
  static constexpr int kEnded = -1;

  // Reads file descriptor `fd`. `out` is flushed whenever the program is
  // about to wait for more input, so every prompt is visible by then.
  Input(int fd, Output* out);
  // Reads the given text, then ends.
  explicit Input(std::string_view text);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads one line into `buf` (capacity `size` bytes, terminator included)
  // and returns the number of bytes stored. The newline is consumed and not
  // stored. A longer line is consumed whole and cut to at most size - 1
  // bytes, before any UTF-8 character that would not fit whole (as import
  // --cut cuts). Once the input has ended, stores "" and returns kEnded.
  // Where a person types at a terminal (standard input and output both the
  // terminal), the line is typed in the line editor, with what `offer`
  // offers; elsewhere it is read as it comes. An interrupt (SIGINT) ends the
  // input at once, lines already read ahead included.
  int ReadLine(char* buf, std::size_t size, const LineOffer& offer = {});

  // Whether lines are typed in the line editor.
  bool at_terminal() const { return editor_ != nullptr; }
  // The bytes of the last line as typed, before any cut.
  std::size_t typed() const { return typed_; }
  // Whether the input has ended (a last line without a line break may still
  // have been read whole).
  bool ended() const { return ended_; }

  // The errno of the read that failed and so ended the input, or 0 if the
  // input ended at its end (or has not ended). A full non-blocking input is
  // waited for, not a failure.
  int error() const { return error_; }

 private:
  static constexpr std::size_t kCapacity = 64 * 1024;
  bool Fill();
  int ReadEdited(char* buf, std::size_t size, const LineOffer& offer);

  int fd_;
  Output* out_;
  char* buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  int error_ = 0;
  std::size_t typed_ = 0;
  std::unique_ptr<LineEditor> editor_;
};

// Converts text by the rules of strtol in base 10: leading white space, an
// optional sign, then digits up to the first other character. No digits
// gives 0; values beyond the signed 32-bit range give the nearest limit.
std::int32_t ParseNumber(const char* text);

// ReadLine with capacity 100, then ParseNumber. An ended input gives 0.
std::int32_t ReadNumber(Input& in);

// Whether ParseNumber takes `text` as typed: blanks around one number in
// range, and nothing else. An empty text is no number at all.
bool NumberAsTyped(const char* text);

// Capacity of the line holding a typed number or menu selection.
inline constexpr std::size_t kNumberLineSize = 100;

}  // namespace folioset
