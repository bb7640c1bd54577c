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
  const std::size_t size = used_;
  // Emptied first: a handler that ends the process may flush again on its way.
  used_ = 0;
  const int error = WriteAll(fd_, buffer_, size);
  if (error != 0 && on_failure_ != nullptr) on_failure_(error);
}

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A standard output left non-blocking by whoever started us is not
      // broken, only full for now.
      struct pollfd room = {fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // No progress without an error would otherwise loop for ever.
    if (put <= 0) return put < 0 ? errno : EIO;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

const std::string& Output::Captured() {
  Flush();
  return captured_;
}

void Diagnose(std::string_view program, std::string_view line) {
  std::string text(program);
  text += ": ";
  text.append(line);
  text += '\n';
  WriteAll(2, text.data(), text.size());
}

}  // namespace folioset
