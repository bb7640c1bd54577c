#include "base/write.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace folioset {

int WriteAll(int fd, const char* data, std::size_t size, bool (*stop)()) {
  for (bool again = false; size > 0; again = true) {
    if (again && stop != nullptr && stop()) return EINTR;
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

void Diagnose(std::string_view program, std::string_view line) {
  std::string text(program);
  text += ": ";
  text.append(line);
  text += '\n';
  WriteAll(2, text.data(), text.size());
}

}  // namespace folioset
