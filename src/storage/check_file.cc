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

#include "books/book_fields.h"
#include "storage/coding.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {
namespace {

// Records are read this many at a time: few reads, and little memory.
constexpr int kChunkRecords = 64;

std::int64_t RecordOffset(std::int64_t k) {
  return static_cast<std::int64_t>(kCountBytes) + static_cast<std::int64_t>(kRecordBytes) * k;
}

// The damaged file at `path` is kept under `path`.damaged, or with `.N`
// after it for n > 0.
std::string DamagedSuffix(int n) { return ".damaged" + (n == 0 ? "" : "." + std::to_string(n)); }

// Opens `path` for reading as the loader does. -1 with `reason` set
// otherwise; errno stays ENOENT for a missing file.
int OpenForReading(FileOps& files, const char* path, struct stat& st, std::string* reason) {
  const char* step = "";
  const int fd = OpenRegular(files, path, O_RDONLY, st, step);
  if (fd < 0) {
    const int error = errno;
    Explain(reason, path, step, error);
    errno = error;
  }
  return fd;
}

// What one whole record, the k-th from 0, shows.
void Examine(const unsigned char* record, std::int64_t k, FileCheck& check) {
  const std::int64_t at = RecordOffset(k);
  const int book = static_cast<int>(k + 1);
  const std::uint32_t number = GetLe32(record + offsetof(Book, number));
  if (number != static_cast<std::uint32_t>(book)) {
    check.findings.push_back({Finding::kNumberNotPosition, at, book, nullptr, number});
  }
  for (const BookField& f : kTextFields) {
    if (std::memchr(record + f.offset, '\0', f.size) == nullptr) {
      check.findings.push_back({Finding::kUnterminatedText,
                                at + static_cast<std::int64_t>(f.offset), book, f.name,
                                static_cast<std::int64_t>(f.size - 1)});
    }
  }
}

enum class ReadResult { kDone, kReadFailed, kCopyFailed };

// Reads the open file `fd` to its end and fills `check`. With `table`, the
// whole records join it as the loader would hold them, MaxBooks at most.
// With `copy_fd` >= 0, every byte read is also written there, as it is read.
ReadResult ReadLeniently(FileOps& files, int fd, FileCheck& check, BookTable* table, int copy_fd) {
  check = FileCheck{};
  auto copy = [&](const void* bytes, ssize_t n) {
    return copy_fd < 0 || n == 0 || WriteFull(files, copy_fd, bytes, static_cast<std::size_t>(n));
  };
  unsigned char word[kCountBytes];
  ssize_t got = ReadFull(files, fd, word, sizeof word);
  if (got < 0) return ReadResult::kReadFailed;
  if (!copy(word, got)) return ReadResult::kCopyFailed;
  check.size = got;
  if (got < static_cast<ssize_t>(sizeof word)) {
    check.findings.push_back({Finding::kCountCut, 0, 0, nullptr, got});
    return ReadResult::kDone;
  }
  const auto count = static_cast<std::int32_t>(GetLe32(word));

  const std::unique_ptr<Book[]> chunk(new Book[kChunkRecords]);
  constexpr std::size_t kChunkBytes = kRecordBytes * kChunkRecords;
  std::int64_t whole = 0;
  std::int64_t tail = 0;
  for (;;) {
    got = ReadFull(files, fd, chunk.get(), kChunkBytes);
    if (got < 0) return ReadResult::kReadFailed;
    if (!copy(chunk.get(), got)) return ReadResult::kCopyFailed;
    check.size += got;
    const auto n = static_cast<int>(static_cast<std::size_t>(got) / kRecordBytes);
    const auto* raw = reinterpret_cast<const unsigned char*>(chunk.get());
    for (int i = 0; i < n && whole + i < MaxBooks; ++i) {
      Examine(raw + kRecordBytes * static_cast<std::size_t>(i), whole + i, check);
    }
    if (table != nullptr) {
      const int take = std::min(n, MaxBooks - table->Count());
      std::memcpy(table->FreeSlots(), chunk.get(), kRecordBytes * static_cast<std::size_t>(take));
      FromStored(table->FreeSlots(), take);
      table->AppendStored(take);
    }
    whole += n;
    // ReadFull stops short only at the end of the file.
    if (static_cast<std::size_t>(got) < kChunkBytes) {
      tail = static_cast<std::int64_t>(static_cast<std::size_t>(got) % kRecordBytes);
      break;
    }
  }
  check.whole = whole;

  if (count < 0 || count > MaxBooks) {
    check.findings.push_back({Finding::kCountOutOfRange, 0, 0, nullptr, count});
    if (tail > 0) {
      check.findings.push_back({Finding::kCutRecord, RecordOffset(whole), 0, nullptr, tail});
    }
  } else if (whole < count) {
    check.findings.push_back(
        {Finding::kRecordsMissing, RecordOffset(whole), 0, nullptr, whole, count, tail});
  } else {
    check.loadable = true;
    check.loads = count;
    const std::int64_t end = RecordOffset(count);
    if (check.size > end) {
      check.findings.push_back(
          {Finding::kBytesAfterRecords, end, 0, nullptr, check.size - end, whole - count, tail});
    }
  }
  // Where bytes after the count's records start at a record, what is said
  // of the bytes comes before what is said of the record.
  std::sort(check.findings.begin(), check.findings.end(), [](const Finding& x, const Finding& y) {
    return x.offset != y.offset ? x.offset < y.offset : x.kind < y.kind;
  });
  return ReadResult::kDone;
}

}  // namespace

bool FileCheck::Sound() const {
  return !missing &&
         std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return f.IsNote(); });
}

bool CheckBooks(FileOps& files, const char* path, FileCheck& check, std::string* reason) {
  if (reason != nullptr) reason->clear();
  check = FileCheck{};
  struct stat st;
  const int fd = OpenForReading(files, path, st, reason);
  if (fd < 0) {
    if (errno != ENOENT) return false;
    if (reason != nullptr) reason->clear();
    check.missing = true;
    return true;
  }
  const bool read = ReadLeniently(files, fd, check, nullptr, -1) == ReadResult::kDone;
  if (!read) Explain(reason, path, "read", errno);
  files.Close(fd);
  return read;
}

bool RepairBooks(BookTable& table, FileOps& files, const char* path, Repair& out,
                 std::string* reason) {
  if (reason != nullptr) reason->clear();
  out = Repair{};
  struct stat st;
  const int fd = OpenForReading(files, path, st, reason);
  if (fd < 0) return false;

  // Refused as a save would refuse it, before anything is made: the save
  // replaces the file by a rename, which the directory alone allows.
  const int writable = files.Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (writable < 0) {
    Explain(reason, path, "open for writing", errno);
    files.Close(fd);
    return false;
  }
  files.Close(writable);

  // The copy gets a name nothing has: O_EXCL neither overwrites a file nor
  // follows a link that stands there. It is private until it is whole.
  std::string name;
  int copy_fd = -1;
  FirstFreeName(
      path, DamagedSuffix, 1000,
      [&](const std::string& n) {
        return copy_fd =
                   files.Open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
      },
      name);
  if (copy_fd < 0) {
    Explain(reason, name, "open", errno);
    files.Close(fd);
    return false;
  }

  // A byte copy, not a second link: a save that writes in place would change
  // a linked copy with it.
  bool ok = true;
  auto fail = [&](const std::string& file, const char* step) {
    if (ok) Explain(reason, file, step, errno);
    ok = false;
  };
  // The copy is as private as the file: its extended attributes (an ACL
  // above all) first, then the mode, whose group bits an ACL's mask sets.
  std::string attr_file, attr_step;
  if (!CopyAttributes(files, fd, path, copy_fd, name, attr_file, attr_step)) {
    fail(attr_file, attr_step.c_str());
  }
  if (ok && files.Fchmod(copy_fd, st.st_mode & 0777) != 0) fail(name, "fchmod");
  if (ok) {
    switch (ReadLeniently(files, fd, out.check, &table, copy_fd)) {
      case ReadResult::kDone:
        break;
      case ReadResult::kReadFailed:
        fail(path, "read");
        break;
      case ReadResult::kCopyFailed:
        fail(name, "write");
        break;
    }
  }
  if (ok && files.Fsync(copy_fd) != 0) fail(name, "fsync");
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(copy_fd) != 0) fail(name, "close");
  files.Close(fd);
  const std::string dir = DirectoryOf(name);
  if (ok && !SyncDirectory(files, dir)) fail(dir, "sync directory");
  if (!ok) {
    files.Unlink(name.c_str());
    return false;
  }

  out.kept = name;
  out.books = table.Count();
  for (const Finding& f : out.check.findings) {
    if (f.kind == Finding::kUnterminatedText) ++out.texts_cut;
  }
  out.dropped = out.check.size < static_cast<std::int64_t>(kCountBytes)
                    ? out.check.size
                    : out.check.size - RecordOffset(out.books);

  // The version read is the one repaired: another program's, saved since,
  // is kept beside it.
  std::string said;
  FileIdentity identity = FileIdentity::Of(st);
  const FileStatus status = SaveBooks(table, files, path, &said, &identity, &out.conflict);
  if (status == FileStatus::kSaved) {
    out.note = said;
    return true;
  }
  // The copy stays whatever the save did: it is whole and synced, and a save
  // that failed half-way may have left nothing else of the damaged file.
  out.unconfirmed = status == FileStatus::kNotDurable;
  if (reason != nullptr) *reason = said;
  return false;
}

}  // namespace folioset
