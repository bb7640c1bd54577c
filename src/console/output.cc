#include "console/output.h"

#include <errno.h>
#include <string.h>

#include "console/end_signals.h"

namespace folioset {

Output::Output(int fd) : fd_(fd), buffer_(new char[kCapacity]) {}

Output::Output() : Output(-1) {}

Output::~Output() {
  Flush();
  delete[] buffer_;
}

char* PutLongDecimal(char* out, std::uint32_t value) {
  // Two digits at a time, from the last, into their places once the count
  // is known.
  int digits = 1;
  for (std::uint32_t rest = value; rest >= 10; rest /= 10) ++digits;
  char* const end = out + digits;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

void Output::WriteSlow(const char* data, std::size_t size) {
  while (size > 0) {
    if (used_ == kCapacity) Flush();
    std::size_t part = kCapacity - used_;
    if (part > size) part = size;
    std::memcpy(buffer_ + used_, data, part);
    used_ += part;
    data += part;
    size -= part;
  }
}

void Output::KeepTail(const char* data, std::size_t size) {
  const void* newline = size > 0 ? memrchr(data, '\n', size) : nullptr;
  if (newline != nullptr) {
    const char* after = static_cast<const char*>(newline) + 1;
    last_line_.assign(after, static_cast<std::size_t>(data + size - after));
  } else {
    last_line_.append(data, size);
  }
  // A prompt is short; a line without end is no prompt worth drawing whole.
  constexpr std::size_t kMaxKept = 1024;
  if (last_line_.size() > kMaxKept) last_line_.erase(0, last_line_.size() - kMaxKept);
}

void Output::Flush() {
  if (fd_ < 0) {
    captured_.append(buffer_, used_);
    used_ = 0;
    return;
  }
  const std::size_t size = used_;
  if (keep_last_line_) KeepTail(buffer_, size);
  // Emptied first: a handler that ends the process may flush again on its way.
  used_ = 0;
  if (given_up_) return;
  const int error = WriteAll(fd_, buffer_, size, EndRequested);
  // A hangup or SIGTERM came while the output was full and unread: the run
  // is ending, and nothing more may wait for that reader.
  if (error == EINTR) {
    given_up_ = true;
    return;
  }
  if (error != 0 && on_failure_ != nullptr) on_failure_(error);
}

const std::string& Output::Captured() {
  Flush();
  return captured_;
}

}  // namespace folioset
