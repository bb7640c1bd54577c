#include "storage/check_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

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

// What a record holds of its book as the loader would hold it: every field
// but the number, texts up to their terminator or cut as the loader cuts
// them (the filler is no field), as one string, so that a book is found
// again wherever it is. Never empty.
std::string BookKey(const unsigned char* record) {
  std::string key;
  for (const BookField& field : kGivenFields) {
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

// A new finding of `check`, for its caller to fill in.
Finding& Add(FileCheck& check, Finding::Kind kind, std::int64_t offset, int book = 0) {
  check.findings.push_back(Finding{kind, offset, book});
  return check.findings.back();
}

// What one whole record, the k-th from 0, not all zero bytes, shows. True
// if it looks like a book: one of its texts at least ends inside its field.
// Text without a single zero byte, as a text file is, does not.
bool Examine(const unsigned char* record, std::int64_t k, FileCheck& check) {
  const std::int64_t at = RecordOffset(k);
  const int book = static_cast<int>(k + 1);
  const std::uint32_t number = GetLe32(record + offsetof(Book, number));
  if (number != static_cast<std::uint32_t>(book)) {
    Add(check, Finding::kNumberNotPosition, at, book).number = number;
  }
  bool book_like = false;
  for (const BookField& field : kTextFields) {
    if (std::memchr(record + field.offset, '\0', field.size) != nullptr) {
      book_like = true;
      continue;
    }
    const std::int64_t offset = at + static_cast<std::int64_t>(field.offset);
    Finding& f = Add(check, Finding::kUnterminatedText, offset, book);
    f.field = field.name;
    f.bytes = static_cast<std::int64_t>(field.size - 1);
  }
  return book_like;
}

// Reads the open file `fd`, which `st` describes, and fills `check`. With
// `table`, the first kMaxBooks whole records join it as the loader would
// hold them, but for those of zero bytes only. Nothing past the kMaxBooks-th
// record is read: what the file holds there is only counted, from its size.
// Sets errno and returns false if a read fails.
bool ReadLeniently(FileOps& files, int fd, const struct stat& st, FileCheck& check,
                   BookTable* table) {
  check = FileCheck{};
  unsigned char word[kCountBytes];
  ssize_t got = ReadFull(files, fd, word, sizeof word);
  if (got < 0) return false;
  check.size = got;
  if (got < static_cast<ssize_t>(sizeof word)) {
    Add(check, Finding::kCountCut, 0).bytes = got;
    check.foreign = !CanBeginCount(word, static_cast<std::size_t>(got));
    return true;
  }
  const auto count = static_cast<std::int32_t>(GetLe32(word));

  const std::unique_ptr<unsigned char[]> chunk(new unsigned char[kRecordBytes * kChunkRecords]);
  std::int64_t whole = 0;
  std::int64_t tail = 0;
  bool book_like = false;
  // The records of zero bytes only, and those that hold the book of the
  // record right before them: each told once, at the first of them.
  Finding zeros{Finding::kZeroRecords, 0};
  Finding doubled{Finding::kDoubledBook, 0};
  const auto tally = [](Finding& f, std::int64_t k) {
    if (f.records++ == 0) {
      f.offset = RecordOffset(k);
      f.book = static_cast<int>(k + 1);
    }
  };
  // The book of the record before, across chunks; none after a record of
  // zero bytes only, which the repair drops and so doubles nothing.
  std::string before;
  // Where each book read is first, by position from 1: a save in place cut
  // short may leave a book twice anywhere, and each of those is named.
  std::unordered_map<std::string, int> first;
  while (whole < kMaxBooks) {
    const std::size_t want = kRecordBytes * static_cast<std::size_t>(std::min<std::int64_t>(
                                                kChunkRecords, kMaxBooks - whole));
    got = ReadFull(files, fd, chunk.get(), want);
    if (got < 0) return false;
    check.size += got;
    const auto n = static_cast<int>(static_cast<std::size_t>(got) / kRecordBytes);
    int books = 0;
    for (int i = 0; i < n; ++i) {
      const std::int64_t k = whole + i;
      const unsigned char* record = chunk.get() + kRecordBytes * static_cast<std::size_t>(i);
      if (AllZero(record)) {
        tally(zeros, k);
        before.clear();
        continue;
      }
      if (Examine(record, k, check)) book_like = true;
      std::string key = BookKey(record);
      const auto seen = first.emplace(key, static_cast<int>(k + 1));
      if (key == before) {
        tally(doubled, k);
      } else if (!seen.second) {
        Finding& f = Add(check, Finding::kDoubledBook, RecordOffset(k), static_cast<int>(k + 1));
        f.records = 1;
        f.same_as = seen.first->second;
      }
      before = std::move(key);
      if (table != nullptr) std::memcpy(table->FreeSlots() + books, record, kRecordBytes);
      ++books;
    }
    if (table != nullptr) {
      FromStored(table->FreeSlots(), books);
      table->AppendStored(books);
    }
    whole += n;
    tail = static_cast<std::int64_t>(static_cast<std::size_t>(got) % kRecordBytes);
    // ReadFull stops short only at the end of the file.
    if (static_cast<std::size_t>(got) < want) break;
  }
  if (whole == kMaxBooks) {
    // The rest, however long (a sparse file may hold gigabytes of hole), is
    // measured rather than read: only its size matters now, the one it had
    // when opened, or what was read if it has grown since.
    check.size = std::max<std::int64_t>(check.size, st.st_size);
    const std::int64_t rest = check.size - RecordOffset(whole);
    whole += rest / static_cast<std::int64_t>(kRecordBytes);
    tail = rest % static_cast<std::int64_t>(kRecordBytes);
  }
  check.whole = whole;
  check.zeros = zeros.records;
  if (zeros.records > 0) check.findings.push_back(zeros);
  if (doubled.records > 0) check.findings.push_back(doubled);
  // Records of zero bytes are no evidence either way: a file of nothing but
  // its count and a hole is an empty list grown, not a foreign file.
  check.foreign = std::min<std::int64_t>(whole, kMaxBooks) > zeros.records
                      ? !book_like
                      : !CanBeginCount(word, sizeof word);

  if (count < 0 || count > kMaxBooks) {
    Add(check, Finding::kCountOutOfRange, 0).count = count;
    if (tail > 0) Add(check, Finding::kCutRecord, RecordOffset(whole)).tail = tail;
  } else if (whole < count) {
    Finding& f = Add(check, Finding::kRecordsMissing, RecordOffset(whole));
    f.records = whole;
    f.count = count;
    f.tail = tail;
  } else {
    check.loadable = true;
    check.loads = count;
    const std::int64_t end = RecordOffset(count);
    if (check.size > end) {
      Finding& f = Add(check, Finding::kBytesAfterRecords, end);
      f.bytes = check.size - end;
      f.records = whole - count;
      f.tail = tail;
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
  // Opened and locked as the loader opens and locks it.
  struct stat st;
  Step step = Step::kNone;
  const int fd = OpenDataForReading(files, path, st, step);
  if (fd < 0) {
    check.missing = errno == ENOENT;
    if (!check.missing) NoteFailure(failed, path, step, errno);
    return check.missing;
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
  Step step = Step::kNone;
  Locked locked;
  const int fd = OpenDataForReading(files, path, st, step, &locked);
  if (fd < 0) {
    NoteFailure(failed, path, step, errno);
    return false;
  }
  const auto refuse = [&](const StepFailure& why) {
    if (failed != nullptr) *failed = why;
    files.Close(fd);
    return false;
  };
  // Another program still writing it in place: what it leaves is for that
  // program to finish, not for a repair to put the old books back over.
  if (locked == Locked::kWaitedOut) return refuse({path, Step::kBeingWrittenInPlace, 0});
  // Refused as a save would refuse it, before anything is made: the save
  // replaces the file by a rename, which the directory alone allows.
  const int writable = files.Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (writable < 0) return refuse({path, Step::kOpenForWriting, errno});
  files.Close(writable);

  if (!ReadLeniently(files, fd, st, out.check, &table)) return refuse({path, Step::kRead, errno});
  StepFailure why;
  if (!KeepBeside(files, fd, path, st, out.check.size, Beside::kDamaged,
                  SaveRenames(files, path, st), out.kept, why)) {
    return refuse(why);
  }
  // The version read is the one repaired: another program's, saved since,
  // is kept beside it. Keeping the damaged file by a link changed its change
  // time, which is this run's own doing: the save is checked against the
  // file as it is now, unless its content has moved since it was read.
  FileIdentity identity = FileIdentity::Of(st);
  struct stat now;
  if (files.Fstat(fd, &now) == 0 && now.st_size == st.st_size &&
      now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
    identity = FileIdentity::Of(now);
  }
  files.Close(fd);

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
