// The loader fed arbitrary bytes as the data file. Whatever the bytes, it must
// not crash or read past a field, it must never hold more than 5000 books,
// its verdict must be the one the file layout gives, and saving what it
// loaded must give a well-formed file with the same records.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fuzz_check.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

// A path that leads nowhere, so that nothing real is looked at or touched.
constexpr char kPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat";
constexpr int kInputFd = 1000;
constexpr int kOutputFd = 1001;

// Serves one file from memory and keeps what a save writes. Reads and writes
// come in uneven pieces with interruptions between them, as they may from a
// real file system, so the retry loops are exercised too.
class MemoryFiles final : public FileOps {
 public:
  MemoryFiles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  int Open(const char* path, int flags, mode_t) override {
    if ((flags & O_ACCMODE) == O_RDONLY) {
      if (std::strcmp(path, kPath) != 0) return Fail(ENOENT);
      pos_ = 0;
      return kInputFd;
    }
    written_.clear();
    return kOutputFd;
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
    FUZZ_CHECK(fd == kOutputFd);
    if (Interrupted()) return Fail(EINTR);
    n = Piece(n);
    written_.append(static_cast<const char*>(buf), n);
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
  // Only the input exists, as a regular file; the save's path is new.
  int Lstat(const char*, struct stat*) override { return Fail(ENOENT); }
  ssize_t Readlink(const char*, char*, std::size_t) override { return Fail(EINVAL); }
  int Fstat(int fd, struct stat* st) override {
    FUZZ_CHECK(fd == kInputFd);
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(size_);
    return 0;
  }
  int Fchmod(int, mode_t) override { return 0; }
  int Fchown(int, uid_t, gid_t) override { return 0; }
  int Unlink(const char*) override { return 0; }
  int LinkOpenFile(int fd, const char*) override {
    FUZZ_CHECK(fd == kOutputFd);
    return 0;
  }
  // No extended attributes here, as on a file system without them.
  ssize_t ListXattrs(int, char*, std::size_t) override { return Fail(ENOTSUP); }
  ssize_t GetXattr(int, const char*, void*, std::size_t) override { return Fail(ENOTSUP); }
  int SetXattr(int, const char*, const void*, std::size_t, int) override { return Fail(ENOTSUP); }
  int RemoveXattr(int, const char*) override { return Fail(ENOTSUP); }
  int Allocate(int, off_t) override { return 0; }
  int Ftruncate(int fd, off_t length) override {
    FUZZ_CHECK(fd == kOutputFd);
    written_.resize(static_cast<std::size_t>(length));
    return 0;
  }

  const std::string& written() const { return written_; }
  bool renamed() const { return renamed_; }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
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
  std::string written_;
  bool renamed_ = false;
};

// Two tables live for the whole run: 3 MB each is too much to allocate per
// input. Placement new gives each input an empty table without clearing the
// storage, as the program's own table starts.
BookTable& FreshTable(int which) {
  alignas(BookTable) static unsigned char storage[2][sizeof(BookTable)];
  return *new (storage[which]) BookTable;
}

std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// What the layout says of these bytes, worked out without the loader.
FileStatus Expected(const std::uint8_t* data, std::size_t size) {
  if (size < kCountBytes) return FileStatus::kReadCountError;
  const std::int32_t count = Le32(data);
  if (count < 0 || count > MaxBooks) return FileStatus::kCountOutOfRange;
  if (size < kCountBytes + kRecordBytes * static_cast<std::size_t>(count)) {
    return FileStatus::kReadDataError;
  }
  return FileStatus::kLoaded;
}

// The record a save must write for stored record `in`: the same bytes, except
// that a text without a terminator inside its field is cut to fit.
std::string ExpectedRecord(const std::uint8_t* in) {
  std::string r(reinterpret_cast<const char*>(in), kRecordBytes);
  const std::size_t fields[][2] = {{offsetof(Book, title), kTitleSize},
                                   {offsetof(Book, author), kAuthorSize},
                                   {offsetof(Book, publisher), kPublisherSize},
                                   {offsetof(Book, genre), kGenreSize}};
  for (const auto& f : fields) {
    if (std::memchr(in + f[0], '\0', f[1]) == nullptr) r[f[0] + f[1] - 1] = '\0';
  }
  return r;
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  BookTable& loaded = FreshTable(0);
  MemoryFiles input(data, size);
  std::string reason;
  const FileStatus status = LoadBooks(loaded, input, kPath, &reason);
  FUZZ_CHECK(status == Expected(data, size));
  // Every refusal says why; a load says something only of bytes it ignores.
  FUZZ_CHECK(!reason.empty() ==
             (status != FileStatus::kLoaded ||
              size > kCountBytes + kRecordBytes * static_cast<std::size_t>(Le32(data))));
  FUZZ_CHECK(loaded.Count() >= 0 && loaded.Count() <= MaxBooks);
  if (status != FileStatus::kLoaded) {
    // Refused whole: nothing half-loaded.
    FUZZ_CHECK(loaded.Count() == 0);
    return 0;
  }
  const int count = Le32(data);
  FUZZ_CHECK(loaded.Count() == count);

  // Saving writes the count and then every record as loaded, nothing more.
  MemoryFiles output(nullptr, 0);
  FUZZ_CHECK(SaveBooks(loaded, output, kPath) == FileStatus::kSaved);
  FUZZ_CHECK(output.renamed());
  const std::string& saved = output.written();
  FUZZ_CHECK(saved.size() == kCountBytes + kRecordBytes * static_cast<std::size_t>(count));
  FUZZ_CHECK(saved.compare(0, kCountBytes, reinterpret_cast<const char*>(data), kCountBytes) == 0);
  for (int k = 0; k < count; ++k) {
    const std::size_t at = kCountBytes + kRecordBytes * static_cast<std::size_t>(k);
    FUZZ_CHECK(saved.compare(at, kRecordBytes, ExpectedRecord(data + at)) == 0);
  }

  // And what was saved loads back to the same table.
  BookTable& again = FreshTable(1);
  MemoryFiles reread(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
  FUZZ_CHECK(LoadBooks(again, reread, kPath) == FileStatus::kLoaded);
  FUZZ_CHECK(again.Count() == count);
  FUZZ_CHECK(std::memcmp(again.Data(), loaded.Data(), sizeof(Book) * count) == 0);
  return 0;
}
