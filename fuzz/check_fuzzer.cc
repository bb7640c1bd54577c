// folioset-check's reading and repair fed arbitrary bytes as the data file.
// Whatever the bytes, the check must not crash or look at anything but the
// bytes there are: its findings must be the ones the file layout gives,
// worked out here without it. The repair must keep the bytes whole aside and
// save a file that the check then finds sound, with every whole record, at
// most 5000, in it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "storage/check_file.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

// A path that leads nowhere, so that nothing real is looked at or touched.
constexpr char kPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat";
constexpr char kCopyPath[] = "/nonexistent/folioset-fuzz/FOLIOSET.dat.damaged";
constexpr int kInputFd = 1000;
constexpr int kProbeFd = 1001;
constexpr int kCopyFd = 1002;
constexpr int kSaveFd = 1003;

// Serves one file from memory, and keeps what the copy and the save write.
// Reads and writes come in uneven pieces with interruptions between them, as
// they may from a real file system.
class MemoryFiles final : public FileOps {
 public:
  MemoryFiles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  int Open(const char* path, int flags, mode_t) override {
    // The save's directory, read for a default ACL: there is none to read.
    if ((flags & O_DIRECTORY) != 0 && (flags & O_ACCMODE) == O_RDONLY) return Fail(ENOENT);
    if ((flags & O_ACCMODE) == O_RDONLY) {
      FUZZ_CHECK(std::strcmp(path, kPath) == 0);
      pos_ = 0;
      return kInputFd;
    }
    if ((flags & O_CREAT) != 0) {
      FUZZ_CHECK((flags & O_EXCL) != 0);
      FUZZ_CHECK(std::strcmp(path, kCopyPath) == 0);
      return kCopyFd;
    }
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return kSaveFd;
#endif
    FUZZ_CHECK(std::strcmp(path, kPath) == 0);
    return kProbeFd;
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override {
    FUZZ_CHECK(fd == kInputFd);
    if (Interrupted()) return Fail(EINTR);
    n = std::min(Piece(n), size_ - pos_);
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
  // The save's path is new to it: what it keeps of an old file is not fuzzed.
  int Lstat(const char*, struct stat*) override { return Fail(ENOENT); }
  ssize_t Readlink(const char*, char*, std::size_t) override { return Fail(EINVAL); }
  int Fstat(int fd, struct stat* st) override {
    FUZZ_CHECK(fd == kInputFd);
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(size_);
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
  // No extended attributes here, as on a file system without them.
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

  const std::string& copy() const { return copy_; }
  const std::string& saved() const { return saved_; }
  bool renamed() const { return renamed_; }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  bool Interrupted() { return ++calls_ % 5 == 0; }
  std::size_t Piece(std::size_t n) const {
    const std::size_t limit = 1 + (calls_ * 2654435761u) % 70000;
    return n < limit ? n : limit;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t calls_ = 0;
  std::string copy_;
  std::string saved_;
  bool renamed_ = false;
};

// One table lives for the whole run: 3 MB is too much to allocate per input.
BookTable& FreshTable() {
  alignas(BookTable) static unsigned char storage[sizeof(BookTable)];
  return *new (storage) BookTable;
}

std::int64_t Le32(const std::uint8_t* p, bool is_signed) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  return is_signed ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
}

// The offsets of texts without a terminator in the first 5000 whole
// records, and of numbers that are not positions, from the layout alone.
void RecordFindings(const std::uint8_t* data, std::size_t size, std::vector<std::int64_t>& texts,
                    std::vector<std::int64_t>& numbers) {
  const std::size_t fields[][2] = {{4, 200}, {204, 150}, {354, 120}, {474, 120}};
  for (std::size_t k = 0; k < MaxBooks && 4 + 608 * (k + 1) <= size; ++k) {
    const std::uint8_t* r = data + 4 + 608 * k;
    if (Le32(r, false) != static_cast<std::int64_t>(k + 1)) {
      numbers.push_back(static_cast<std::int64_t>(4 + 608 * k));
    }
    for (const auto& f : fields) {
      if (std::memchr(r + f[0], 0, f[1]) == nullptr) {
        texts.push_back(static_cast<std::int64_t>(4 + 608 * k + f[0]));
      }
    }
  }
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  const auto ssize = static_cast<std::int64_t>(size);

  // The report.
  MemoryFiles input(data, size);
  FileCheck check;
  FUZZ_CHECK(CheckBooks(input, kPath, check));
  FUZZ_CHECK(!check.missing);
  FUZZ_CHECK(check.size == ssize);
  const std::int64_t whole = size < 4 ? 0 : (ssize - 4) / 608;
  FUZZ_CHECK(check.whole == whole);
  const std::int64_t count = size < 4 ? -1 : Le32(data, true);
  const bool loadable = count >= 0 && count <= MaxBooks && whole >= count;
  FUZZ_CHECK(check.loadable == loadable);
  FUZZ_CHECK(check.loads == (loadable ? count : 0));

  std::vector<std::int64_t> texts, numbers;
  RecordFindings(data, size, texts, numbers);
  std::vector<std::int64_t> found_texts, found_numbers;
  int about_size = 0;
  std::int64_t last = 0;
  for (const Finding& f : check.findings) {
    FUZZ_CHECK(f.offset >= last && f.offset <= ssize);
    last = f.offset;
    if (f.kind == Finding::kUnterminatedText) {
      found_texts.push_back(f.offset);
    } else if (f.kind == Finding::kNumberNotPosition) {
      found_numbers.push_back(f.offset);
    } else {
      ++about_size;
    }
  }
  FUZZ_CHECK(found_texts == texts);
  FUZZ_CHECK(found_numbers == numbers);
  const bool exact = loadable && ssize == 4 + 608 * count;
  FUZZ_CHECK(check.Sound() == (exact && texts.empty()));
  FUZZ_CHECK((about_size == 0) == exact);

  // The repair, whatever the verdict: it must make any bytes sound.
  BookTable& table = FreshTable();
  MemoryFiles files(data, size);
  Repair repair;
  std::string reason;
  FUZZ_CHECK(RepairBooks(table, files, kPath, repair, &reason));
  FUZZ_CHECK(repair.kept == kCopyPath);
  FUZZ_CHECK(files.copy().size() == size &&
             (size == 0 || std::memcmp(files.copy().data(), data, size) == 0));
  FUZZ_CHECK(files.renamed());
  const int kept = static_cast<int>(std::min<std::int64_t>(whole, MaxBooks));
  FUZZ_CHECK(repair.books == kept && table.Count() == kept);
  FUZZ_CHECK(repair.texts_cut == static_cast<int>(texts.size()));
  const std::string& saved = files.saved();
  FUZZ_CHECK(saved.size() == 4 + 608 * static_cast<std::size_t>(kept));
  FUZZ_CHECK(repair.dropped ==
             (size < 4 ? ssize : ssize - static_cast<std::int64_t>(saved.size())));

  MemoryFiles reread(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
  FileCheck again;
  FUZZ_CHECK(CheckBooks(reread, kPath, again));
  FUZZ_CHECK(again.Sound());
  FUZZ_CHECK(again.loads == kept);
  // The records are the ones stored, texts cut as the loader cuts them.
  for (int k = 0; k < kept; ++k) {
    const std::size_t at = 4 + 608 * static_cast<std::size_t>(k);
    std::string expected(reinterpret_cast<const char*>(data) + at, 608);
    for (const auto& f :
         {std::pair<std::size_t, std::size_t>{4, 200}, {204, 150}, {354, 120}, {474, 120}}) {
      if (std::memchr(data + at + f.first, 0, f.second) == nullptr) {
        expected[f.first + f.second - 1] = '\0';
      }
    }
    FUZZ_CHECK(saved.compare(at, 608, expected) == 0);
  }
  return 0;
}
