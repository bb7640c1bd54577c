#include "storage/open_regular.h"

#include <errno.h>
#include <fcntl.h>

namespace folioset {

int OpenRegular(FileOps& files, const char* path, int flags, struct stat& st, const char*& step) {
  const int fd = files.Open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    step = "open";
    return -1;
  }
  int error = 0;
  if (files.Fstat(fd, &st) != 0) {
    step = "fstat";
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // A device or a directory holds no books, and must not be replaced.
    step = "not a regular file";
  } else {
    return fd;
  }
  files.Close(fd);
  errno = error;
  return -1;
}

}  // namespace folioset
