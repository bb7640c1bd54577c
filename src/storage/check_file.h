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
#include "storage/replace_file.h"

namespace folioset {

struct Finding {
  enum Kind {
    // The file ends inside the count word. a: the bytes there are.
    kCountCut,
    // The count is negative or above MaxBooks. a: the count.
    kCountOutOfRange,
    // The file ends before the last counted record. a: the whole records
    // there are, b: the count, c: the bytes of a cut record after them.
    kRecordsMissing,
    // Bytes after the last counted record. a: how many, b: the whole records
    // among them, c: the bytes after those.
    kBytesAfterRecords,
    // The count is unusable, and the bytes after the last whole record make
    // no record. a: how many.
    kCutRecord,
    // A text without its terminating zero inside its field; the loader cuts
    // it. book, field, a: the bytes it keeps.
    kUnterminatedText,
    // A stored number that is not the book's position. Only a note: the
    // loader keeps numbers as stored. book, a: the number.
    kNumberNotPosition,
  };
  Kind kind;
  std::int64_t offset;          // in the file, where the finding starts
  int book = 0;                 // the record's position from 1, for the kinds about one record
  const char* field = nullptr;  // "title", "author", "publisher" or "genre"
  std::int64_t a = 0, b = 0, c = 0;

  bool IsNote() const { return kind == kNumberNotPosition; }
};

struct FileCheck {
  bool missing = false;           // nothing at the path: no damage, no books
  std::int64_t size = 0;          // the bytes read, which is all there were
  std::int64_t whole = 0;         // whole records after the count word, counted or not
  int loads = 0;                  // books the loader takes from the file as it is
  bool loadable = false;          // whether the loader takes it at all
  std::vector<Finding> findings;  // in the order of their offsets

  // The file is exactly the count word and the records it counts, with every
  // text terminated; notes are allowed.
  bool Sound() const;
};

// Reads the file at `path` to its end and fills `check`. A missing file sets
// check.missing and is no failure. False, with `reason` set as LoadBooks sets
// it, if the file cannot be opened or read, or is not a regular file (which
// is refused without blocking on it, as the loader refuses it).
bool CheckBooks(FileOps& files, const char* path, FileCheck& check, std::string* reason = nullptr);

struct Repair {
  FileCheck check;           // of the bytes that were kept aside and repaired
  std::string kept;          // the name the damaged file's bytes are kept under
  int books = 0;             // the books of the repaired file
  int texts_cut = 0;         // texts cut to fit their fields
  std::int64_t dropped = 0;  // bytes of the damaged file that are no book's
  // Set when the repaired file is in place but the system did not confirm
  // that it is on disk.
  bool unconfirmed = false;
  std::string note;  // what a successful save had to say, if anything
  // Another program's version, saved after the damaged file was read, and
  // what the save kept of it.
  Conflict conflict;
};

// Repairs the data file at `path`: its bytes are first copied to a new file
// beside it, `path`.damaged or the first free `path`.damaged.N (never
// overwriting anything), synced with its directory; then every whole record
// after the count word, MaxBooks at most, is saved by SaveBooks in its place,
// as the loader would hold it. `table` receives those books.
// A file that is not regular, or that the user could not open for writing,
// is refused before anything is made. On any failure `reason` says which
// step failed and why ("FILE: STEP: what"), and the original is left under
// its name as SaveBooks leaves it on a failure. A copy that failed to be made
// whole is removed again; once whole it stays, even if the save then fails
// (out.kept names it then).
// REQUIRES: table.Count() == 0.
bool RepairBooks(BookTable& table, FileOps& files, const char* path, Repair& out,
                 std::string* reason = nullptr);

}  // namespace folioset
