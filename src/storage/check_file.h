// The data file read leniently: what is wrong with a damaged file, byte by
// byte, and the whole records it still holds. The strict reading is
// LoadBooks; this one never refuses a file for what is in it, reads nothing
// beyond what is there, and returns what it found as data for a command to
// put into words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "books/book_table.h"
#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

struct Finding {
  enum Kind {
    // The file ends inside the count word, after `bytes` of it.
    kCountCut,
    // The count is negative or above kMaxBooks: `count`.
    kCountOutOfRange,
    // The file ends before the last counted record: `records` whole ones of
    // the `count`, then `tail` bytes of a cut one.
    kRecordsMissing,
    // `bytes` after the last counted record: `records` whole ones, then
    // `tail` bytes more.
    kBytesAfterRecords,
    // The count is unusable, and the `tail` bytes after the last whole record
    // make no record.
    kCutRecord,
    // A text without its terminating zero inside its field; the loader cuts
    // it to `bytes`. Of `book`, its `field`.
    kUnterminatedText,
    // A stored `number` that is not the position of `book`. Only a note: the
    // loader keeps numbers as stored.
    kNumberNotPosition,
  };
  Kind kind;
  std::int64_t offset;          // in the file, where the finding starts
  int book = 0;                 // the record's position from 1, for the kinds about one record
  const char* field = nullptr;  // "title", "author", "publisher" or "genre"
  std::int64_t count = 0;       // the count word's value
  std::int64_t records = 0;     // whole records
  std::int64_t bytes = 0;       // bytes, as each kind says
  std::int64_t tail = 0;        // bytes after the last whole record, too few for one
  std::uint32_t number = 0;     // a record's stored number

  bool IsNote() const { return kind == kNumberNotPosition; }
};

struct FileCheck {
  bool missing = false;           // nothing at the path: no damage, no books
  std::int64_t size = 0;          // the file's length in bytes
  std::int64_t whole = 0;         // whole records after the count word, counted or not
  int loads = 0;                  // books the loader takes from the file as it is
  bool loadable = false;          // whether the loader takes it at all
  std::vector<Finding> findings;  // in the order of their offsets
  // Nothing in the file looks like a data file's: none of its whole records
  // (up to kMaxBooks) has a text terminated inside its field, or, with no
  // whole record, its first bytes cannot begin a count from 0 to kMaxBooks.
  // A text file is such a file; an empty one, or a data file however
  // damaged, is not.
  bool foreign = false;

  // The file is exactly the count word and the records it counts, with every
  // text terminated; notes are allowed.
  bool Sound() const;
};

// Reads the file at `path` and fills `check`. A missing file sets
// check.missing and is no failure. False, with `reason` set as LoadBooks sets
// it, if the file cannot be opened or read, or is not a regular file (which
// is refused without blocking on it, as the loader refuses it). Only the
// count word and the first kMaxBooks records are read: what follows them
// (whole records, a cut one, however long a hole) is known from the file's
// size, so the check costs the same for a file of any length.
bool CheckBooks(FileOps& files, const char* path, FileCheck& check, std::string* reason = nullptr);

struct Repair {
  FileCheck check;           // of the bytes that were kept aside and repaired
  std::string kept;          // the name the damaged file's bytes are kept under
  int books = 0;             // the books of the repaired file
  int texts_cut = 0;         // texts cut to fit their fields
  std::int64_t dropped = 0;  // bytes of the damaged file that are no book's
  // The repaired file is in place, but the system did not confirm that it is
  // on disk: the save's FileStatus::kNotDurable.
  bool not_durable = false;
  // What the save did: whether it went in place and why, or, where the
  // repair failed at the save, the step that failed (`reason` is left empty).
  ReplaceOutcome save;
  // Another program's version, saved after the damaged file was read, and
  // what the save kept of it.
  Conflict conflict;
};

// Repairs the data file at `path`: the damaged file is first kept beside it,
// as `path`.damaged or the first free `path`.damaged.N (never overwriting
// anything), synced with its directory; then every whole record after the
// count word, kMaxBooks at most, is saved by SaveBooks in its place, as the
// loader would hold it. `table` receives those books.
// The damaged file is kept by a second name (a hard link) where the save will
// replace it by a rename (SaveRenames, the rule the save follows), which
// leaves that name with the old bytes. Where it cannot be linked, or the save
// would write it in place, its bytes are copied to a new file made as the save
// makes one (mode 0600 and unnamed until synced, then the file's extended
// attributes, owner where allowed, and permission bits), the holes of a
// sparse file left holes.
// A file that is not regular, or that the user could not open for writing,
// is refused before anything is made. On a failure before the save `reason`
// says which step failed and why ("FILE: STEP: what"); at the save, `save`
// holds its facts. The original is left under
// its name as SaveBooks leaves it on a failure. A copy that failed to be made
// whole is removed again; once kept, the damaged file stays, even if the save
// then fails (out.kept names it then).
// REQUIRES: table.Count() == 0.
bool RepairBooks(BookTable& table, FileOps& files, const char* path, Repair& out,
                 std::string* reason = nullptr);

}  // namespace folioset
