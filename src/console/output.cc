#include "console/output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>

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
  const char* p = buffer_;
  std::size_t left = used_;
  // Emptied first: a handler that ends the process may flush again on its way.
  used_ = 0;
  while (left > 0) {
    const ssize_t put = ::write(fd_, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A standard output left non-blocking by whoever started us is not
      // broken, only full for now.
      struct pollfd room = {fd_, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (put <= 0) {
      // No progress without an error would otherwise loop for ever.
      const int error = put < 0 ? errno : EIO;
      if (on_failure_ != nullptr) on_failure_(error);
      return;
    }
    p += put;
    left -= static_cast<std::size_t>(put);
  }
}

const std::string& Output::Captured() {
  Flush();
  return captured_;
}

}  // namespace folioset
