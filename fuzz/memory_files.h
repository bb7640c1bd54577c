// What the storage fuzz targets share: one data file served from memory in
// place of the file system, and what the layout says a saved record must be.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "books/book.h"
#include "fuzz_check.h"
#include "storage/file_ops.h"

namespace folioset::fuzzing {

// A path that leads nowhere, so that nothing real is looked at or touched.
inline constexpr char kDir[] = "/nonexistent/folioset-fuzz";
inline constexpr char kPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat";
// Where a repair keeps the damaged file.
inline constexpr char kCopyPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat.damaged";

// Serves the bytes given as the file at kPath, and keeps the new files a
// save or a repair makes beside it, with the names they are given: saved()
// is what a save renamed over kPath, copy() what a repair keeps under
// kCopyPath. With `on_disk`, the data file is there for a save to replace
// (its attributes kept) and may be given a second name (a hard link);
// without, a save takes its path for new, and the file cannot be linked, as
// across mounts. There are no extended attributes, as on a file system
// without them, and no holes. Reads and writes come in uneven pieces with
// interruptions between them, as they may from a real file system, so the
// retry loops are exercised too.
class MemoryFiles final : public FileOps {
 public:
  MemoryFiles(const std::uint8_t* data, std::size_t size, bool on_disk = false)
      : data_(data), size_(size), on_disk_(on_disk) {}

  int Open(const char* path, int flags, mode_t) override {
    if ((flags & O_ACCMODE) == O_RDONLY) {
      // Directories (read for a default ACL) and other files are not there.
      if ((flags & O_DIRECTORY) != 0 || std::strcmp(path, kPath) != 0) return Fail(ENOENT);
      pos_ = 0;
      return kInputFd;
    }
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return NewFile();
#endif
    if ((flags & O_CREAT) != 0) {
      // Nothing is ever created over something else.
      FUZZ_CHECK((flags & O_EXCL) != 0);
      if (names_.count(path) != 0) return Fail(EEXIST);
      const int fd = NewFile();
      names_[path] = fd;
      return fd;
    }
    // The data file opened for writing: to see that it may be, and where a
    // save replaces it, to read its attributes.
    FUZZ_CHECK(std::strcmp(path, kPath) == 0);
    return kProbeFd;
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override {
    FUZZ_CHECK(fd == kInputFd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    if (pos_ >= size_) return 0;
    if (n > size_ - pos_) n = size_ - pos_;
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    if (pos_ > furthest_) furthest_ = pos_;
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    New& f = Made(fd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    if (f.bytes.size() < f.pos + n) f.bytes.resize(f.pos + n);
    f.bytes.replace(f.pos, n, static_cast<const char*>(buf), n);
    f.pos += n;
    return static_cast<ssize_t>(n);
  }
  int Fsync(int) override { return 0; }
  int Close(int) override { return 0; }
  int Rename(const char* from, const char* to) override {
    FUZZ_CHECK(std::strcmp(to, kPath) == 0 && names_.count(from) != 0);
    names_[to] = names_[from];
    names_.erase(from);
    renamed_ = true;
    return 0;
  }
  int SyncDir(const char*) override { return 0; }
  int Lstat(const char* path, struct stat* st) override {
    if (!on_disk_ || std::strcmp(path, kPath) != 0) return Fail(ENOENT);
    DataFile(st);
    return 0;
  }
  ssize_t Readlink(const char*, char*, std::size_t) override { return Fail(EINVAL); }
  // The file read, or the one a save wrote (whose identity it notes).
  int Fstat(int fd, struct stat* st) override {
    if (fd == kInputFd || fd == kProbeFd) {
      DataFile(st);
    } else {
      *st = {};
      st->st_mode = S_IFREG | 0600;
      st->st_size = static_cast<off_t>(Made(fd).bytes.size());
    }
    return 0;
  }
  int Fchmod(int fd, mode_t) override {
    Made(fd);
    return 0;
  }
  int Fchown(int fd, uid_t, gid_t) override {
    Made(fd);
    return 0;
  }
  int Unlink(const char* path) override {
    names_.erase(path);
    return 0;
  }
  int LinkOpenFile(int fd, const char* to) override {
    if (names_.count(to) != 0) return Fail(EEXIST);
    if (fd == kInputFd) {
      if (!on_disk_) return Fail(EXDEV);
    } else {
      Made(fd);
    }
    names_[to] = fd;
    return 0;
  }
  ssize_t ListXattrs(int, char*, std::size_t) override { return Fail(ENOTSUP); }
  ssize_t GetXattr(int, const char*, void*, std::size_t) override { return Fail(ENOTSUP); }
  int SetXattr(int, const char*, const void*, std::size_t, int) override { return Fail(ENOTSUP); }
  int RemoveXattr(int, const char*) override { return Fail(ENOTSUP); }
  int Allocate(int, off_t) override { return 0; }
  int Ftruncate(int fd, off_t length) override {
    Made(fd).bytes.resize(static_cast<std::size_t>(length));
    return 0;
  }
  off_t Lseek(int fd, off_t at, int whence) override {
    FUZZ_CHECK(at >= 0);
    const auto offset = static_cast<std::size_t>(at);
    if (fd != kInputFd) {
      FUZZ_CHECK(whence == SEEK_SET);
      Made(fd).pos = offset;
      return at;
    }
    switch (whence) {
      case SEEK_SET:
        pos_ = offset;
        return at;
      case SEEK_DATA:  // all of it is data
        return offset < size_ ? at : Fail(ENXIO);
      case SEEK_HOLE:  // but for the one past its end
        return offset < size_ ? static_cast<off_t>(size_) : Fail(ENXIO);
    }
    return Fail(EINVAL);
  }

  // What is named kPath after a save, "" if no save renamed a file there.
  std::string saved() const { return Named(kPath); }
  // What a repair kept under kCopyPath: the input itself where it linked it.
  std::string copy() const { return Named(kCopyPath); }
  bool linked() const {
    const auto it = names_.find(kCopyPath);
    return it != names_.end() && it->second == kInputFd;
  }

  // The data file read at an offset (a copy of it), and a new file written
  // at one (a copy, its holes skipped); nothing is written in place.
  ssize_t Pread(int fd, void* buf, std::size_t n, off_t at) override {
    FUZZ_CHECK(fd == kInputFd && at >= 0);
    if (Interrupted()) return Fail(EINTR);
    const auto from = static_cast<std::size_t>(at);
    if (from >= size_) return 0;
    n = std::min(Piece(n), size_ - from);
    std::memcpy(buf, data_ + from, n);
    if (from + n > furthest_) furthest_ = from + n;
    return static_cast<ssize_t>(n);
  }
  ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t at) override {
    New& f = Made(fd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    const auto to = static_cast<std::size_t>(at);
    if (f.bytes.size() < to + n) f.bytes.resize(to + n);
    f.bytes.replace(to, n, static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  // The directory, looked at for whether a rename can replace the file: on
  // the file's device, not sticky, this user's.
  int Statx(const char* path, unsigned int, struct statx* st) override {
    if (std::strcmp(path, kDir) != 0 && (!on_disk_ || std::strcmp(path, kPath) != 0)) {
      return Fail(ENOENT);
    }
    *st = {};
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_mode = std::strcmp(path, kDir) == 0 ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->stx_uid = ::geteuid();
    st->stx_dev_minor = 1;  // the data file's st_dev
    return 0;
  }
  int Access(const char*, int) override { return 0; }
  // Directories are not there to be opened, so nothing is ever locked.
  int Flock(int, int) override { return Fail(ENOLCK); }
  bool renamed() const { return renamed_; }
  // How far into the data file anything was read.
  std::size_t furthest() const { return furthest_; }

 private:
  static constexpr int kInputFd = 1000;
  static constexpr int kProbeFd = 1001;
  static constexpr int kFirstNewFd = 1100;

  struct New {
    std::string bytes;
    std::size_t pos = 0;
  };

  static int Fail(int error) {
    errno = error;
    return -1;
  }
  int NewFile() {
    made_.emplace_back();
    return kFirstNewFd + static_cast<int>(made_.size()) - 1;
  }
  New& Made(int fd) {
    FUZZ_CHECK(fd >= kFirstNewFd && fd - kFirstNewFd < static_cast<int>(made_.size()));
    return made_[static_cast<std::size_t>(fd - kFirstNewFd)];
  }
  std::string Named(const char* name) const {
    const auto it = names_.find(name);
    if (it == names_.end()) return "";
    if (it->second == kInputFd) return std::string(reinterpret_cast<const char*>(data_), size_);
    return made_[static_cast<std::size_t>(it->second - kFirstNewFd)].bytes;
  }
  void DataFile(struct stat* st) const {
    *st = {};
    st->st_dev = 1;
    st->st_ino = 1;
    st->st_mode = S_IFREG | 0644;
    st->st_uid = ::geteuid();
    st->st_size = static_cast<off_t>(size_);
  }
  bool Interrupted() { return ++calls_ % 5 == 0; }
  // Sizes that vary from call to call but move on every time.
  std::size_t Piece(std::size_t n) const {
    const std::size_t limit = 1 + (calls_ * 2654435761u) % 70000;
    return n < limit ? n : limit;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  const bool on_disk_;
  std::size_t pos_ = 0;
  std::size_t furthest_ = 0;
  std::size_t calls_ = 0;
  std::vector<New> made_;
  std::map<std::string, int> names_;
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
