#include "console/output.h"

#include <errno.h>

#include <charconv>

#include "console/end_signals.h"

namespace folioset {

Output::Output(int fd) : fd_(fd), buffer_(new char[kCapacity]) {}

Output::Output() : Output(-1) {}

Output::~Output() {
  Flush();
  delete[] buffer_;
}

void Output::WriteUnsigned(std::uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Write(digits, static_cast<std::size_t>(result.ptr - digits));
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

void Output::Flush() {
  if (fd_ < 0) {
    captured_.append(buffer_, used_);
    used_ = 0;
    return;
  }
  const std::size_t size = used_;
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
