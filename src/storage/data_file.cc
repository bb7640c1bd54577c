#include "storage/data_file.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/digest.h"
#include "base/prefault.h"
#include "books/book_fields.h"
#include "storage/beside.h"
#include "storage/replace_file.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Books are read and written straight from the table's storage, so on a
// big-endian host the number fields are swapped to the file's order: in
// place as they are read, into a copy as they are written.
[[maybe_unused]] void SwapNumbers(Book* books, int n) {
  for (int i = 0; i < n; ++i) {
    for (const BookField& f : kAllFields) {
      if (f.kind == FieldKind::kNumber) {
        SetNumber(books[i], f, __builtin_bswap32(NumberOf(books[i], f)));
      }
    }
  }
}

// Bytes after the records that a load reads for the digest alone; past
// this (a sparse file's long hole, say), the file's times tell a change.
constexpr off_t kMostBytesAfter = off_t{16} << 20;

// The table as the data file holds it: the count, then the records, read
// straight from the table's storage on a little-endian host and swapped
// into a copy elsewhere, as the table must not change under a failed save.
struct Stored {
  // Not copied: `content` points into it.
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
  explicit Stored(const BookTable& table) {
    const auto count = static_cast<std::size_t>(table.Count());
    PutLe32(static_cast<std::uint32_t>(count), header);
    // A count the loader refuses, standing while a save in place changes
    // the records: a save cut short there is refused, and folioset-check
    // --repair keeps the whole records.
    PutLe32(static_cast<std::uint32_t>(-1), refused);
    const Book* books = table.Data();
    if constexpr (!kHostLittleEndian) {
      swapped.assign(books, books + count);
      SwapNumbers(swapped.data(), table.Count());
      books = swapped.data();
    }
    content = {{header, sizeof header},   {books, kRecordBytes * count}, kRecordBytes,
               {refused, sizeof refused}, sizeof(Book::number),          false};
  }
  unsigned char header[kCountBytes];
  unsigned char refused[kCountBytes];
  std::vector<Book> swapped;
  Content content;
};

// Makes the directory of `target` where it is missing and its parent is
// there: a place of the user's own, such as ~/.local/state/folioset. The one
// step here not behind FileOps, which makes no directories.
void MakeDirectoryOf(FileOps& files, const std::string& target) {
  const std::string dir = DirectoryOf(target);
  struct stat st;
  if (files.Lstat(dir.c_str(), &st) == 0) return;
  const std::string parent = DirectoryOf(dir);
  if (parent != dir && files.Lstat(parent.c_str(), &st) != 0) MakeDirectoryOf(files, dir);
  ::mkdir(dir.c_str(), 0700);
}

}  // namespace

void FromStored(Book* books, int n) {
  if constexpr (!kHostLittleEndian) SwapNumbers(books, n);
  for (Book* b = books; b != books + n; ++b) {
    // A text that fills its whole field is cut to fit; a terminated one is
    // left alone, bytes after the terminator included, so a save gives back
    // what was read.
    for (const BookField& f : kTextFields) {
      char* text = TextOf(*b, f);
      // A field's last byte is its terminator or the padding after one in
      // nearly every record: only where it is not is the field searched.
      if (text[f.size - 1] != '\0' && std::memchr(text, '\0', f.size) == nullptr) {
        text[f.size - 1] = '\0';
      }
    }
  }
}

FileStatus LoadBooks(BookTable& table, FileOps& files, const char* path, StepFailure* failed,
                     LoadReport* report, FileIdentity* identity) {
  if (failed != nullptr) *failed = StepFailure{};
  if (identity != nullptr) *identity = FileIdentity{};
  if (report != nullptr) *report = LoadReport{};
  LoadReport facts;
  const auto found = [&facts](Finding::Kind kind, std::int64_t offset) -> Finding& {
    facts.damage = Finding{kind, offset};
    return *facts.damage;
  };
  // Without blocking: a FIFO in the file's place must not hang the start.
  // Not while a save in place is writing it, either (replace_file.h).
  struct stat st {};
  Step step = Step::kNone;
  const int fd = OpenDataForReading(files, path, st, step);
  if (fd < 0) {
    // Only a missing file means "no books yet". A file that exists but cannot
    // be read must not be replaced by an empty table at the next save.
    if (errno == ENOENT) return FileStatus::kNotOnDisk;
    NoteFailure(failed, path, step, errno);
    if (report != nullptr) report->error = errno;
    return FileStatus::kCannotOpen;
  }
  // Taken as the file is read: a change while it is read shows at the save.
  if (identity != nullptr) *identity = FileIdentity::Of(st);
  FileStatus status = FileStatus::kLoaded;
  unsigned char raw[kCountBytes];
  ssize_t got;
  if ((got = ReadFull(files, fd, raw, sizeof raw)) != static_cast<ssize_t>(sizeof raw)) {
    if (got < 0) {
      NoteFailure(failed, path, Step::kRead, errno);
      facts.error = errno;
    } else {
      found(Finding::kCountCut, 0).bytes = got;
    }
    status = FileStatus::kReadCountError;
  } else {
    const auto stored = static_cast<std::int32_t>(GetLe32(raw));
    if (stored < 0 || stored > kMaxBooks - table.Count()) {
      found(Finding::kCountOutOfRange, 0).count = stored;
      status = FileStatus::kCountOutOfRange;
    } else {
      Book* books = table.FreeSlots();
      const std::size_t bytes = kRecordBytes * static_cast<std::size_t>(stored);
      PrefaultPages(books, bytes);
      got = ReadFull(files, fd, books, bytes);
      // The digest of the bytes as read, before they become books, and of
      // any after them: the save compares the whole file with them.
      if (got == static_cast<ssize_t>(bytes) && identity != nullptr) {
        Digest digest;
        digest.Add(raw, sizeof raw);
        digest.Add(books, bytes);
        const auto after = static_cast<off_t>(kCountBytes + bytes);
        const off_t rest = st.st_size - after;
        if (rest >= 0 && rest <= kMostBytesAfter && AddFileBytes(files, fd, after, rest, digest)) {
          identity->has_digest = true;
          identity->digest = digest.Value();
        }
      }
      if (got != static_cast<ssize_t>(bytes)) {
        if (got < 0) {
          NoteFailure(failed, path, Step::kRead, errno);
          facts.error = errno;
        } else {
          const auto records =
              static_cast<std::int64_t>(static_cast<std::size_t>(got) / kRecordBytes);
          Finding& f = found(Finding::kRecordsMissing,
                             static_cast<std::int64_t>(kCountBytes + kRecordBytes * records));
          f.records = records;
          f.count = stored;
          f.tail = static_cast<std::int64_t>(static_cast<std::size_t>(got) % kRecordBytes);
        }
        status = FileStatus::kReadDataError;
      } else {
        FromStored(books, stored);
        table.AppendStored(stored);
        // The next save writes only the records, so anything after them would
        // be gone without a word.
        const auto whole = static_cast<off_t>(kCountBytes + bytes);
        if (st.st_size > whole) {
          Finding& f = found(Finding::kBytesAfterRecords, whole);
          f.bytes = st.st_size - whole;
          f.records = f.bytes / static_cast<std::int64_t>(kRecordBytes);
          f.tail = f.bytes % static_cast<std::int64_t>(kRecordBytes);
        }
      }
    }
  }
  files.Close(fd);
  if (status != FileStatus::kLoaded && st.st_size > static_cast<off_t>(kCountBytes)) {
    facts.whole = (st.st_size - static_cast<off_t>(kCountBytes)) / static_cast<off_t>(kRecordBytes);
  }
  if (report != nullptr) *report = facts;
  return status;
}

FileStatus SaveBooks(const BookTable& table, FileOps& files, const char* path, ReplaceOutcome* done,
                     FileIdentity* identity) {
  const Stored stored(table);
  const ReplaceOutcome outcome = ReplaceFileContent(files, path, stored.content, identity);
  if (done != nullptr) *done = outcome;
  switch (outcome.result) {
    case Replaced::kDone:
      return FileStatus::kSaved;
    case Replaced::kRefused:
      return FileStatus::kCannotOpen;
    case Replaced::kFailed:
      return outcome.failed_part == Part::kHeader ? FileStatus::kWriteCountError
                                                  : FileStatus::kWriteDataError;
    case Replaced::kNotDurable:
      return FileStatus::kNotDurable;
  }
  return FileStatus::kWriteDataError;
}

bool KeepBooksAside(const BookTable& table, FileOps& files, const std::vector<std::string>& targets,
                    std::string& kept, std::vector<StepFailure>& why) {
  const Stored stored(table);
  why.clear();
  for (const std::string& target : targets) {
    MakeDirectoryOf(files, target);
    BesideFile own(Beside::kOwn);
    StepFailure failure;
    // Left 0600: it may hold the books of a file only some could read.
    if (MakeBeside(files, target, {&stored.content, -1, 0}, 0600, nullptr, own, failure) ==
        Made::kDone) {
      kept = own.name;
      return true;
    }
    why.push_back(failure);
  }
  return false;
}

bool ShapedAsDataFile(std::string_view bytes) {
  if (bytes.size() < kCountBytes) return false;
  const auto count =
      static_cast<std::int32_t>(GetLe32(reinterpret_cast<const unsigned char*>(bytes.data())));
  const std::size_t after = bytes.size() - kCountBytes;
  return count >= 0 && count <= kMaxBooks && (after % kRecordBytes == 0 || after >= kRecordBytes);
}

}  // namespace folioset
