#include "storage/whole_io.h"

#include <errno.h>
#include <fcntl.h>

namespace folioset {
namespace {

// One loop for the four: `call(p, left, done)` moves at most `left` bytes at
// `p`, `done` bytes in, and returns what its system call returns; `moved`,
// where given, is set to the bytes moved. Stops at a
// failure, and at a call that moves nothing: for a read the end of the file,
// for a write a failure (EIO), since it would otherwise loop for ever.
template <typename Byte, typename Call>
ssize_t Every(Byte* p, std::size_t n, bool writing, std::size_t* moved, Call call) {
  std::size_t done = 0;
  ssize_t got = 0;
  while (done < n) {
    got = call(p + done, n - done, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (moved != nullptr) *moved = done;
  const bool stuck = writing && got == 0 && done < n;
  if (stuck) errno = EIO;
  return got < 0 || stuck ? -1 : static_cast<ssize_t>(done);
}

}  // namespace

bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n) {
  return Every(static_cast<const char*>(buf), n, true, nullptr,
               [&](const char* p, std::size_t left, std::size_t) {
                 return files.Write(fd, p, left);
               }) >= 0;
}

bool WriteFullAt(FileOps& files, int fd, const void* buf, std::size_t n, off_t offset,
                 std::size_t* written) {
  return Every(static_cast<const char*>(buf), n, true, written,
               [&](const char* p, std::size_t left, std::size_t done) {
                 return files.Pwrite(fd, p, left, offset + static_cast<off_t>(done));
               }) >= 0;
}

ssize_t ReadFull(FileOps& files, int fd, void* buf, std::size_t n) {
  return Every(static_cast<char*>(buf), n, false, nullptr,
               [&](char* p, std::size_t left, std::size_t) { return files.Read(fd, p, left); });
}

ssize_t ReadFullAt(FileOps& files, int fd, void* buf, std::size_t n, off_t offset) {
  return Every(static_cast<char*>(buf), n, false, nullptr,
               [&](char* p, std::size_t left, std::size_t done) {
                 return files.Pread(fd, p, left, offset + static_cast<off_t>(done));
               });
}

int OpenRegular(FileOps& files, const char* path, int flags, struct stat& st, Step& step) {
  const int fd = files.Open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    step = Step::kOpen;
    return -1;
  }
  int error = 0;
  if (files.Fstat(fd, &st) != 0) {
    step = Step::kFstat;
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // A device or a directory holds no books, and must not be replaced.
    step = Step::kNotRegularFile;
  } else {
    return fd;
  }
  files.Close(fd);
  errno = error;
  return -1;
}

}  // namespace folioset
