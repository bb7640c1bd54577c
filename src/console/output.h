// Buffered standard output. Nothing is written per line: the buffer goes out
// when it is full, when the program is about to wait for input, and at exit,
// so a piped script of thousands of answers costs few write calls.
//
// A write that fails (for any reason but EINTR, or EAGAIN, which is waited
// out) is handed to the failure handler, if one is set: the output stays a
// plain sink, and what a failure means is decided by whoever owns the file
// descriptor. A write held up by a full output that a hangup or SIGTERM
// interrupts gives the output up: nothing more is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/write.h"

namespace folioset {

class Output {
 public:
  // Writes to file descriptor `fd`.
  explicit Output(int fd);
  // Keeps everything written, for Captured().
  Output();
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void Write(const char* data, std::size_t size) {
    if (size <= kCapacity - used_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
    } else {
      WriteSlow(data, size);
    }
  }
  void Put(char c) { Write(&c, 1); }

  // Room for `size` bytes at the end of the buffer, flushed first if need
  // be, for text built in place; Commit then takes it up to `end`. Text as
  // long as a book's listing is so written with no copy of its own.
  // REQUIRES: size <= kCapacity.
  char* Reserve(std::size_t size) {
    if (kCapacity - used_ < size) Flush();
    return buffer_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

  // Hands everything buffered to the file descriptor. A failed write drops
  // the rest of the buffer and calls the failure handler.
  void Flush();

  // Called with errno when a write to the file descriptor fails. If it
  // returns, the output that failed is dropped and writing goes on.
  using FailureHandler = void (*)(int error);
  void SetFailureHandler(FailureHandler handler) { on_failure_ = handler; }
  // Hands `error` to the failure handler, for a write to the same file
  // descriptor made past the buffer (the line editor's).
  void Fail(int error) {
    if (on_failure_ != nullptr) on_failure_(error);
  }

  int fd() const { return fd_; }
  // Once asked for, the output keeps what it has written since its last line
  // break, such as the prompt a line editor draws its line after.
  void KeepLastLine() { keep_last_line_ = true; }
  const std::string& last_line() const { return last_line_; }
  // Another writer to the same file descriptor (the line editor) has ended
  // the line.
  void LineEnded() { last_line_.clear(); }

  // Everything written so far, when capturing.
  const std::string& Captured();

  static constexpr std::size_t kCapacity = 64 * 1024;

 private:
  void WriteSlow(const char* data, std::size_t size);
  void KeepTail(const char* data, std::size_t size);

  int fd_;
  std::size_t used_ = 0;
  std::string captured_;
  FailureHandler on_failure_ = nullptr;
  bool given_up_ = false;
  bool keep_last_line_ = false;
  std::string last_line_;
  char* buffer_;
};

// Writes `value` in plain decimal (no sign, grouping or padding) at `out`,
// which has room for kMaxDecimal bytes; returns the end of the digits.
inline constexpr std::size_t kMaxDecimal = 10;
char* PutLongDecimal(char* out, std::uint32_t value);

// "00" to "99": two digits a copy.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* PutDecimal(char* out, std::uint32_t value) {
  // The listing writes four numbers a book, nearly all under 10000 (places,
  // years, editions, pages): those take no loop, and their length is known
  // from two comparisons.
  if (value < 100) {
    if (value < 10) {
      *out = static_cast<char>('0' + value);
      return out + 1;
    }
    std::memcpy(out, kDigitPairs + 2 * value, 2);
    return out + 2;
  }
  if (value >= 10000) return PutLongDecimal(out, value);
  const std::uint32_t high = value / 100;
  const std::uint32_t low = value % 100;
  if (high < 10) {
    *out = static_cast<char>('0' + high);
    std::memcpy(out + 1, kDigitPairs + 2 * low, 2);
    return out + 3;
  }
  std::memcpy(out, kDigitPairs + 2 * high, 2);
  std::memcpy(out + 2, kDigitPairs + 2 * low, 2);
  return out + 4;
}

}  // namespace folioset
