// What the storage fuzz targets share: one data file served from memory in
// place of the file system, and what the layout says a saved record must be.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "books/book.h"
#include "fuzz_check.h"
#include "storage/file_ops.h"

namespace folioset::fuzzing {

// A path that leads nowhere, so that nothing real is looked at or touched.
inline constexpr char kPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat";
// Where a repair keeps the damaged file's bytes.
inline constexpr char kCopyPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat.damaged";

// Serves the bytes given as the file at kPath, and keeps what a save writes
// (saved) and what a repair copies aside (copy). The save's path is new to
// it: what a save keeps of an old file is not fuzzed, and there are no
// extended attributes, as on a file system without them. Reads and writes
// come in uneven pieces with interruptions between them, as they may from a
// real file system, so the retry loops are exercised too.
class MemoryFiles final : public FileOps {
 public:
  MemoryFiles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  int Open(const char* path, int flags, mode_t) override {
    if ((flags & O_ACCMODE) == O_RDONLY) {
      // Directories (read for a default ACL) and other files are not there.
      if ((flags & O_DIRECTORY) != 0 || std::strcmp(path, kPath) != 0) return Fail(ENOENT);
      pos_ = 0;
      return kInputFd;
    }
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return NewSave();
#endif
    if ((flags & O_CREAT) != 0) {
      // Nothing is ever created over something else.
      FUZZ_CHECK((flags & O_EXCL) != 0);
      if (std::strcmp(path, kCopyPath) != 0) return NewSave();
      copy_.clear();
      return kCopyFd;
    }
    // The check that the file may be written.
    FUZZ_CHECK(std::strcmp(path, kPath) == 0);
    return kProbeFd;
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override {
    FUZZ_CHECK(fd == kInputFd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    if (n > size_ - pos_) n = size_ - pos_;
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    FUZZ_CHECK(fd == kCopyFd || fd == kSaveFd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    (fd == kCopyFd ? copy_ : saved_).append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  int Fsync(int) override { return 0; }
  int Close(int) override { return 0; }
  int Rename(const char*, const char* to) override {
    FUZZ_CHECK(std::strcmp(to, kPath) == 0);
    renamed_ = true;
    return 0;
  }
  int SyncDir(const char*) override { return 0; }
  int Lstat(const char*, struct stat*) override { return Fail(ENOENT); }
  ssize_t Readlink(const char*, char*, std::size_t) override { return Fail(EINVAL); }
  // The file read, or the one a save wrote (whose identity it notes).
  int Fstat(int fd, struct stat* st) override {
    FUZZ_CHECK(fd == kInputFd || fd == kSaveFd);
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(fd == kInputFd ? size_ : saved_.size());
    return 0;
  }
  int Fchmod(int fd, mode_t) override {
    FUZZ_CHECK(fd == kCopyFd || fd == kSaveFd);
    return 0;
  }
  int Fchown(int, uid_t, gid_t) override { return 0; }
  int Unlink(const char*) override { return 0; }
  int LinkOpenFile(int fd, const char*) override {
    FUZZ_CHECK(fd == kSaveFd);
    return 0;
  }
  ssize_t ListXattrs(int, char*, std::size_t) override { return Fail(ENOTSUP); }
  ssize_t GetXattr(int, const char*, void*, std::size_t) override { return Fail(ENOTSUP); }
  int SetXattr(int, const char*, const void*, std::size_t, int) override { return Fail(ENOTSUP); }
  int RemoveXattr(int, const char*) override { return Fail(ENOTSUP); }
  int Allocate(int, off_t) override { return 0; }
  int Ftruncate(int fd, off_t length) override {
    FUZZ_CHECK(fd == kSaveFd);
    saved_.resize(static_cast<std::size_t>(length));
    return 0;
  }

  // Only a save over an old file reads it at an offset or writes in place,
  // and only it looks at the directory.
  ssize_t Pread(int, void*, std::size_t, off_t) override { return Fail(EBADF); }
  ssize_t Pwrite(int, const void*, std::size_t, off_t) override { return Fail(EBADF); }
  int Statx(const char*, unsigned int, struct statx*) override { return Fail(ENOENT); }
  int Access(const char*, int) override { return 0; }

  const std::string& saved() const { return saved_; }
  const std::string& copy() const { return copy_; }
  bool renamed() const { return renamed_; }

 private:
  static constexpr int kInputFd = 1000;
  static constexpr int kProbeFd = 1001;
  static constexpr int kCopyFd = 1002;
  static constexpr int kSaveFd = 1003;

  static int Fail(int error) {
    errno = error;
    return -1;
  }
  int NewSave() {
    saved_.clear();
    return kSaveFd;
  }
  bool Interrupted() { return ++calls_ % 5 == 0; }
  // Sizes that vary from call to call but move on every time.
  std::size_t Piece(std::size_t n) const {
    const std::size_t limit = 1 + (calls_ * 2654435761u) % 70000;
    return n < limit ? n : limit;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t calls_ = 0;
  std::string saved_;
  std::string copy_;
  bool renamed_ = false;
};

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The record a save must write for stored record `in`: the same bytes, except
// that a text without a terminator inside its field is cut to fit.
inline std::string ExpectedRecord(const std::uint8_t* in) {
  std::string r(reinterpret_cast<const char*>(in), sizeof(Book));
  const std::size_t fields[][2] = {{offsetof(Book, title), kTitleSize},
                                   {offsetof(Book, author), kAuthorSize},
                                   {offsetof(Book, publisher), kPublisherSize},
                                   {offsetof(Book, genre), kGenreSize}};
  for (const auto& f : fields) {
    if (std::memchr(in + f[0], '\0', f[1]) == nullptr) r[f[0] + f[1] - 1] = '\0';
  }
  return r;
}

}  // namespace folioset::fuzzing
