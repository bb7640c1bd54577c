#include "storage/check_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "books/book_fields.h"
#include "storage/beside.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

// Records are read this many at a time: few reads, and little memory.
constexpr int kChunkRecords = 64;

std::int64_t RecordOffset(std::int64_t k) {
  return static_cast<std::int64_t>(kCountBytes) + static_cast<std::int64_t>(kRecordBytes) * k;
}

// Opens `path` for reading as the loader does, and locks it shared as the
// loader does, so that a save in place under way is waited for and not
// read half done (`st` then describes the file as that save left it). -1
// with `failed` set otherwise; errno stays ENOENT for a missing file.
// `locked` says how the wait for the lock ended.
int OpenForReading(FileOps& files, const char* path, struct stat& st, StepFailure* failed,
                   Locked& locked) {
  Step step = Step::kNone;
  const int fd = OpenDataForReading(files, path, st, step);
  if (fd < 0) {
    const int error = errno;
    NoteFailure(failed, path, step, error);
    errno = error;
    return fd;
  }
  bool waited = false;
  locked = LockWithin(files, fd, LOCK_SH, &waited);
  if (locked != Locked::kNoLocks && waited) files.Fstat(fd, &st);
  return fd;
}

// Whether the first `n` bytes of a count word, `n` from 0 to 4, can begin
// a count that a data file may hold: the bytes missing make it no smaller
// than zeros would.
bool CanBeginCount(const unsigned char* word, std::size_t n) {
  std::uint32_t least = 0;
  for (std::size_t i = 0; i < n; ++i) least |= static_cast<std::uint32_t>(word[i]) << (8 * i);
  return least <= static_cast<std::uint32_t>(kMaxBooks);
}

// Whether a whole record is zero bytes only: no book anyone entered, since
// every book has a number, and what a hole or a zeroed block reads as.
bool AllZero(const unsigned char* record) {
  return record[0] == 0 && std::memcmp(record, record + 1, kRecordBytes - 1) == 0;
}

// Whether two whole records, neither of zero bytes only, hold the same book
// as the loader would hold them: every field but the number, texts up to
// their terminator or cut as the loader cuts them; the filler is no field.
bool SameBook(const unsigned char* a, const unsigned char* b) {
  for (const BookField& field : kAllFields) {
    if (field.offset == offsetof(Book, number)) continue;
    const bool same =
        field.kind == FieldKind::kText
            ? std::strncmp(reinterpret_cast<const char*>(a + field.offset),
                           reinterpret_cast<const char*>(b + field.offset), field.size - 1) == 0
            : std::memcmp(a + field.offset, b + field.offset, field.size) == 0;
    if (!same) return false;
  }
  return true;
}

// What a record holds of its book as the loader would hold it: what SameBook
// compares, as one string, so that a book is found again wherever it is.
std::string BookKey(const unsigned char* record) {
  std::string key;
  for (const BookField& field : kAllFields) {
    if (field.offset == offsetof(Book, number)) continue;
    const auto* at = reinterpret_cast<const char*>(record + field.offset);
    if (field.kind == FieldKind::kText) {
      key.append(at, strnlen(at, field.size - 1));
      key.push_back('\0');
    } else {
      key.append(at, field.size);
    }
  }
  return key;
}

// What one whole record, the k-th from 0, not all zero bytes, shows. True
// if it looks like a book: one of its texts at least ends inside its field.
// Text without a single zero byte, as a text file is, does not.
bool Examine(const unsigned char* record, std::int64_t k, FileCheck& check) {
  const std::int64_t at = RecordOffset(k);
  const int book = static_cast<int>(k + 1);
  const std::uint32_t number = GetLe32(record + offsetof(Book, number));
  if (number != static_cast<std::uint32_t>(book)) {
    Finding f{Finding::kNumberNotPosition, at, book};
    f.number = number;
    check.findings.push_back(f);
  }
  bool book_like = false;
  for (const BookField& field : kTextFields) {
    if (std::memchr(record + field.offset, '\0', field.size) != nullptr) {
      book_like = true;
      continue;
    }
    Finding f{Finding::kUnterminatedText, at + static_cast<std::int64_t>(field.offset), book,
              field.name};
    f.bytes = static_cast<std::int64_t>(field.size - 1);
    check.findings.push_back(f);
  }
  return book_like;
}

// Reads the open file `fd`, which `st` describes, and fills `check`. With
// `table`, the first kMaxBooks whole records join it as the loader would
// hold them, but for those of zero bytes only. Nothing past the kMaxBooks-th record is read: what
// the file holds there is only counted, and the count follows from its size. Sets errno and returns
// false if a read fails.
bool ReadLeniently(FileOps& files, int fd, const struct stat& st, FileCheck& check,
                   BookTable* table) {
  check = FileCheck{};
  unsigned char word[kCountBytes];
  ssize_t got = ReadFull(files, fd, word, sizeof word);
  if (got < 0) return false;
  check.size = got;
  if (got < static_cast<ssize_t>(sizeof word)) {
    Finding f{Finding::kCountCut, 0};
    f.bytes = got;
    check.findings.push_back(f);
    check.foreign = !CanBeginCount(word, static_cast<std::size_t>(got));
    return true;
  }
  const auto count = static_cast<std::int32_t>(GetLe32(word));

  const std::unique_ptr<Book[]> chunk(new Book[kChunkRecords]);
  std::int64_t whole = 0;
  std::int64_t tail = 0;
  bool book_like = false;
  Finding zeros{Finding::kZeroRecords, 0};
  Finding doubled{Finding::kDoubledBook, 0};
  // The record before the one read, across chunks; not held if it was of
  // zero bytes only, which the repair drops and so doubles nothing.
  Book before;
  bool have_before = false;
  // Where each book read is first, by position from 1: a save in place cut
  // short may leave a book twice anywhere, and each of those is named.
  std::unordered_map<std::string, int> first;
  std::vector<Finding> apart;
  for (;;) {
    const std::size_t want = kRecordBytes * static_cast<std::size_t>(std::min<std::int64_t>(
                                                kChunkRecords, kMaxBooks - whole));
    got = ReadFull(files, fd, chunk.get(), want);
    if (got < 0) return false;
    check.size += got;
    const auto n = static_cast<int>(static_cast<std::size_t>(got) / kRecordBytes);
    const auto* raw = reinterpret_cast<const unsigned char*>(chunk.get());
    int books = 0;
    for (int i = 0; i < n; ++i) {
      const unsigned char* record = raw + kRecordBytes * static_cast<std::size_t>(i);
      if (AllZero(record)) {
        if (zeros.records++ == 0) {
          zeros.offset = RecordOffset(whole + i);
          zeros.book = static_cast<int>(whole + i + 1);
        }
        have_before = false;
        continue;
      }
      if (Examine(record, whole + i, check)) book_like = true;
      const auto* previous =
          i > 0 ? record - kRecordBytes : reinterpret_cast<const unsigned char*>(&before);
      const int position = static_cast<int>(whole + i + 1);
      const auto seen = first.emplace(BookKey(record), position);
      if (have_before && SameBook(previous, record)) {
        if (doubled.records++ == 0) {
          doubled.offset = RecordOffset(whole + i);
          doubled.book = position;
        }
      } else if (!seen.second) {
        Finding f{Finding::kDoubledBook, RecordOffset(whole + i), position};
        f.records = 1;
        f.same_as = seen.first->second;
        apart.push_back(f);
      }
      have_before = true;
      if (table != nullptr) std::memcpy(table->FreeSlots() + books, record, kRecordBytes);
      ++books;
    }
    if (n > 0)
      std::memcpy(&before, raw + kRecordBytes * static_cast<std::size_t>(n - 1), kRecordBytes);
    if (table != nullptr) {
      FromStored(table->FreeSlots(), books);
      table->AppendStored(books);
    }
    whole += n;
    if (whole == kMaxBooks) {
      // The rest, however long (a sparse file may hold gigabytes of hole),
      // is measured rather than read: only its size matters now, the one it
      // had when opened, or what was read if it has grown since.
      check.size = std::max<std::int64_t>(check.size, st.st_size);
      const std::int64_t rest = check.size - RecordOffset(whole);
      whole += rest / static_cast<std::int64_t>(kRecordBytes);
      tail = rest % static_cast<std::int64_t>(kRecordBytes);
      break;
    }
    // ReadFull stops short only at the end of the file.
    if (static_cast<std::size_t>(got) < want) {
      tail = static_cast<std::int64_t>(static_cast<std::size_t>(got) % kRecordBytes);
      break;
    }
  }
  check.whole = whole;
  check.zeros = zeros.records;
  if (zeros.records > 0) check.findings.push_back(zeros);
  if (doubled.records > 0) check.findings.push_back(doubled);
  check.findings.insert(check.findings.end(), apart.begin(), apart.end());
  // Records of zero bytes are no evidence either way: a file of nothing but
  // its count and a hole is an empty list grown, not a foreign file.
  check.foreign = std::min<std::int64_t>(whole, kMaxBooks) > zeros.records
                      ? !book_like
                      : !CanBeginCount(word, sizeof word);

  if (count < 0 || count > kMaxBooks) {
    Finding f{Finding::kCountOutOfRange, 0};
    f.count = count;
    check.findings.push_back(f);
    if (tail > 0) {
      Finding cut{Finding::kCutRecord, RecordOffset(whole)};
      cut.tail = tail;
      check.findings.push_back(cut);
    }
  } else if (whole < count) {
    Finding f{Finding::kRecordsMissing, RecordOffset(whole)};
    f.records = whole;
    f.count = count;
    f.tail = tail;
    check.findings.push_back(f);
  } else {
    check.loadable = true;
    check.loads = count;
    const std::int64_t end = RecordOffset(count);
    if (check.size > end) {
      Finding f{Finding::kBytesAfterRecords, end};
      f.bytes = check.size - end;
      f.records = whole - count;
      f.tail = tail;
      check.findings.push_back(f);
    }
  }
  // Where bytes after the count's records start at a record, what is said
  // of the bytes comes before what is said of the record.
  std::sort(check.findings.begin(), check.findings.end(), [](const Finding& x, const Finding& y) {
    return x.offset != y.offset ? x.offset < y.offset : x.kind < y.kind;
  });
  return true;
}

}  // namespace

bool FileCheck::Sound() const {
  return !missing &&
         std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return f.IsNote(); });
}

std::int64_t FileCheck::Keeps() const { return std::min<std::int64_t>(whole, kMaxBooks) - zeros; }

bool CheckBooks(FileOps& files, const char* path, FileCheck& check, StepFailure* failed) {
  if (failed != nullptr) *failed = StepFailure{};
  check = FileCheck{};
  struct stat st;
  Locked locked;
  const int fd = OpenForReading(files, path, st, failed, locked);
  if (fd < 0) {
    if (errno != ENOENT) return false;
    if (failed != nullptr) *failed = StepFailure{};
    check.missing = true;
    return true;
  }
  const bool read = ReadLeniently(files, fd, st, check, nullptr);
  if (!read) NoteFailure(failed, path, Step::kRead, errno);
  files.Close(fd);
  return read;
}

bool RepairBooks(BookTable& table, FileOps& files, const char* path, Repair& out,
                 StepFailure* failed) {
  if (failed != nullptr) *failed = StepFailure{};
  out = Repair{};
  struct stat st;
  Locked locked;
  const int fd = OpenForReading(files, path, st, failed, locked);
  if (fd < 0) return false;
  // Another program still writing it in place: what it leaves is for that
  // program to finish, not for a repair to put the old books back over.
  if (locked == Locked::kWaitedOut) {
    NoteFailure(failed, path, Step::kBeingWrittenInPlace, 0);
    files.Close(fd);
    return false;
  }

  // Refused as a save would refuse it, before anything is made: the save
  // replaces the file by a rename, which the directory alone allows.
  const int writable = files.Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (writable < 0) {
    NoteFailure(failed, path, Step::kOpenForWriting, errno);
    files.Close(fd);
    return false;
  }
  files.Close(writable);

  const bool read = ReadLeniently(files, fd, st, out.check, &table);
  if (!read) NoteFailure(failed, path, Step::kRead, errno);
  // The damaged file is kept whole, by a second name where the save will
  // rename over it, else by a copy.
  StepFailure why;
  const bool kept = read && KeepBeside(files, fd, path, st, out.check.size, Beside::kDamaged,
                                       SaveRenames(files, path, st), out.kept, why);
  if (read && !kept && failed != nullptr) *failed = why;
  // The version read is the one repaired: another program's, saved since,
  // is kept beside it. Keeping the damaged file by a link changed its change
  // time, which is this run's own doing: the save is checked against the
  // file as it is now, unless its content has moved since it was read.
  FileIdentity identity = FileIdentity::Of(st);
  struct stat now;
  if (kept && files.Fstat(fd, &now) == 0 && now.st_size == st.st_size &&
      now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
    identity = FileIdentity::Of(now);
  }
  files.Close(fd);
  if (!kept) return false;

  out.books = table.Count();
  for (const Finding& f : out.check.findings) {
    if (f.kind == Finding::kUnterminatedText) ++out.texts_cut;
  }
  out.dropped = out.check.size < static_cast<std::int64_t>(kCountBytes)
                    ? out.check.size
                    : out.check.size - RecordOffset(out.books);

  const FileStatus status = SaveBooks(table, files, path, &out.save, &identity);
  out.conflict = out.save.conflict;
  if (status == FileStatus::kSaved) return true;
  // The copy stays whatever the save did: it is whole and synced, and a save
  // that failed half-way may have left nothing else of the damaged file.
  out.not_durable = status == FileStatus::kNotDurable;
  return false;
}

}  // namespace folioset
