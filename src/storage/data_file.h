// The data file: a little-endian signed 32-bit count, then `count` records of
// 608 bytes laid out exactly as Book. No header, no checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "books/book_table.h"
#include "storage/file_ops.h"
#include "storage/finding.h"
#include "storage/replace_file.h"

namespace folioset {

inline constexpr char kDataFileName[] = "FOLIOSET.dat";
inline constexpr std::size_t kCountBytes = 4;
inline constexpr std::size_t kRecordBytes = sizeof(Book);

enum class FileStatus {
  kLoaded,
  kNotOnDisk,
  kSaved,
  kCannotOpen,
  kReadCountError,
  kCountOutOfRange,
  kReadDataError,
  kWriteCountError,
  kWriteDataError,
  // The new file is in place, but closing it or syncing its directory failed,
  // so the system has not confirmed that it would survive a crash.
  kNotDurable,
};

// Whether `status` is a failure: anything but a load, a file not on disk
// (no books yet) and a save.
inline bool IsFailure(FileStatus status) {
  return status != FileStatus::kLoaded && status != FileStatus::kNotOnDisk &&
         status != FileStatus::kSaved;
}

// What a load found in the file beyond its books, as facts for the face to
// put into words.
struct LoadReport {
  // What is wrong with the content: why the file was refused (kCountCut,
  // kCountOutOfRange or kRecordsMissing), or, for a file loaded, the bytes
  // after its records that the next save drops (kBytesAfterRecords); its
  // numbers and offset as folioset-check finds them.
  std::optional<Finding> damage;
  int error = 0;  // the errno of the step that failed; 0 where none did
  // For a refused file: whole records after the count word, going by its
  // size, so that the user can be told whether folioset-check would get
  // books back from it.
  std::int64_t whole = 0;
};

// Fills an empty table from the file at `path`. A missing file leaves the
// table empty (kNotOnDisk); anything there that is not a regular file, once
// links are followed, is refused (kCannotOpen) without blocking on it. A file
// the table cannot hold is refused whole: nothing is loaded unless every
// record was read. Texts are cut as FromStored cuts them. `failed`, where
// given, is set to the step that failed ("FOLIOSET.dat: read: ..."), or to
// none; `report` to what the load found, for a file loaded as for one
// refused; `identity` to the version of the file read (or none found), with
// the digest of its bytes where the whole file was read, for the next save.
// REQUIRES: table.Count() == 0.
FileStatus LoadBooks(BookTable& table, FileOps& files = PosixFileOps(),
                     const char* path = kDataFileName, StepFailure* failed = nullptr,
                     LoadReport* report = nullptr, FileIdentity* identity = nullptr);

// Turns `n` records as read from the file into books as the table holds
// them, in place: numbers in the host's byte order, and every text that
// lacks a terminator inside its field cut to capacity - 1 bytes. Lenient
// readers of the format do the same, so that theirs are folioset's books.
void FromStored(Book* books, int n);

// Replaces the file at `path` with the whole table, by ReplaceFileContent
// (replace_file.h says how, and what `done` and `identity` tell): a rename
// over the old file, or where no rename can replace it a write in place,
// with a count the loader refuses standing while the records change, so
// that a save cut short there leaves a file folioset refuses, never one
// that passes for books nobody saved. kCannotOpen for a file refused,
// kWriteCountError or kWriteDataError for the part that failed, kNotDurable
// for a new file in place that the system did not confirm on disk.
FileStatus SaveBooks(const BookTable& table, FileOps& files = PosixFileOps(),
                     const char* path = kDataFileName, ReplaceOutcome* done = nullptr,
                     FileIdentity* identity = nullptr);

// Keeps a run's books where a save of them failed, so that a full disk or a
// directory that refuses the save loses no book typed: as the data file
// holds them, in a new file TARGET.mine- and sixteen hex digits nobody can
// foresee, beside the first of `targets` whose directory takes it, made as
// a save makes its new file and left 0600. A target's missing directory is
// made first, 0700, where its parent is there. True with `kept` its name;
// false with `why` the step that failed at each target, nothing left behind.
bool KeepBooksAside(const BookTable& table, FileOps& files, const std::vector<std::string>& targets,
                    std::string& kept, std::vector<StepFailure>& why);

// Whether `bytes` have the shape of a data file, sound or cut short: a count
// from 0 to 5000, then whole records or at least one record's bytes. No CSV
// has it (a count that small holds a zero byte), so bytes given as a CSV that
// have it are a data file named by mistake, and the user can be told so
// rather than of a NUL byte.
bool ShapedAsDataFile(std::string_view bytes);

}  // namespace folioset
