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
#include "storage/finding.h"
#include "storage/replace_file.h"

namespace folioset {

struct FileCheck {
  bool missing = false;           // nothing at the path: no damage, no books
  std::int64_t size = 0;          // the file's length in bytes
  std::int64_t whole = 0;         // whole records after the count word, counted or not
  std::int64_t zeros = 0;         // of the first kMaxBooks whole records, those of zero bytes only
  int loads = 0;                  // books the loader takes from the file as it is
  bool loadable = false;          // whether the loader takes it at all
  std::vector<Finding> findings;  // in the order of their offsets
  // Nothing in the file looks like a data file's, as in a text file: none of
  // its first kMaxBooks whole records has a text terminated inside its
  // field, or, with none but of zero bytes (which tell nothing either way),
  // its first bytes cannot begin a count from 0 to kMaxBooks. An empty file,
  // or a data file however damaged, is not foreign.
  bool foreign = false;

  // The file is exactly the count word and the records it counts, with every
  // text terminated; notes are allowed.
  bool Sound() const;
  // The books a repair keeps: the first kMaxBooks whole records, less those
  // of zero bytes only.
  std::int64_t Keeps() const;
};

// Reads the file at `path` and fills `check`. A missing file sets
// check.missing and is no failure. False, with `failed` set as LoadBooks sets
// it, if the file cannot be opened or read, or is not a regular file (which
// is refused without blocking on it, as the loader refuses it). Only the
// count word and the first kMaxBooks records are read: what follows them
// (whole records, a cut one, however long a hole) is known from the file's
// size, so the check costs the same for a file of any length.
bool CheckBooks(FileOps& files, const char* path, FileCheck& check, StepFailure* failed = nullptr);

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
  // repair failed at the save, the step that failed (`failed` is left as none).
  ReplaceOutcome save;
  // Another program's version, saved after the damaged file was read, and
  // what the save kept of it.
  Conflict conflict;
};

// Repairs the data file at `path`: the damaged file is first kept whole
// beside it as Beside::kDamaged (beside.h), by a link where the save will
// rename over it (SaveRenames), else by a copy; then the first kMaxBooks
// whole records, less those of zero bytes only (which nobody entered), are
// saved by SaveBooks in its place, as the loader would hold them. `table`
// receives those books. A file that is not regular, that the user could not open for
// writing, or that another program still writes in place is refused before
// anything is made. On a failure before the save `failed` says which step
// failed and errno; at the save, `out.save` holds its facts, and the file is
// left as SaveBooks leaves it. Once kept, the damaged file stays, even if
// the save then fails (`out.kept` names it).
// REQUIRES: table.Count() == 0.
bool RepairBooks(BookTable& table, FileOps& files, const char* path, Repair& out,
                 StepFailure* failed = nullptr);

}  // namespace folioset
