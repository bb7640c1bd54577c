// The lenient reading and the repair in-process, with every file-system step
// made to fail in turn: whatever fails, the damaged file's bytes are never
// lost, and nothing half-made is left beside it.
#include "storage/check_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "words/step_words.h"
#include "xattrs.h"

namespace folioset {
namespace {

using testing::B;
using testing::Le32;
using testing::ListDir;
using testing::ReadFile;
using testing::Record;
using testing::TempDir;
using testing::WriteFile;

using testing::FaultyFiles;

const std::string kA = Record(B{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412});
const std::string kB = Record(B{2, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 1, 474});
// A count too large, two whole records and a cut one.
const std::string kDamaged = Le32(4) + kA + kB + kA.substr(0, 300);
const std::string kRepaired = Le32(2) + kA + kB;

struct Fault {
  const char* name;
  int error;
  bool unnamed_files;
  bool links;  // whether the damaged file can be kept by a link, or must be copied
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class EachRepairStepFails : public ::testing::TestWithParam<Fault> {};

TEST_P(EachRepairStepFails, TheDamagedFileIsNeverLost) {
  const Fault& fault = GetParam();
  int n = 1;
  for (;; ++n) {
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    WriteFile(path, kDamaged);
    FaultyFiles ops(n, fault.error, {fault.unnamed_files, 0, true, fault.links});
    auto table = testing::NewTable();
    Repair out;
    StepFailure failure;
    const bool repaired = RepairBooks(*table, ops, path.c_str(), out, &failure);
    if (!ops.failed()) {
      EXPECT_TRUE(repaired) << FailureLineIfAny(failure);
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      break;
    }
    SCOPED_TRACE("operation " + std::to_string(n) + " (" + ops.failed_op() + ") fails with " +
                 std::strerror(fault.error));
    std::vector<std::string> expected_names = {kDataFileName};
    if (!out.kept.empty()) {
      // Once kept, the copy is whole, whatever failed after.
      EXPECT_EQ(out.kept, path + ".damaged");
      EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
      expected_names.push_back(std::string(kDataFileName) + ".damaged");
    }
    if (out.conflict.found && !out.conflict.kept.empty()) {
      // Where the repair cannot tell its own link from another program's
      // change (the file's state after the link is unknown), it keeps the
      // version it finds beside it too: the damaged file, whole.
      EXPECT_EQ(out.conflict.kept, path + ".conflict");
      EXPECT_SAME_BYTES(ReadFile(out.conflict.kept), kDamaged);
      expected_names.insert(expected_names.begin() + 1, std::string(kDataFileName) + ".conflict");
    }
    // Nothing half-made beside the file: no temporary file, no partial copy.
    EXPECT_EQ(ListDir(dir.path()), expected_names);
    if (repaired) {
      // A step that may fail without harm.
      EXPECT_EQ(FailureLineIfAny(failure), "");
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      continue;
    }
    // A failure before the save is told in `failure`; one at the save, by its
    // facts.
    const std::string reason =
        failure.happened() ? FailureLine(failure) : FailureLine(out.save.failure);
    EXPECT_NE(reason.find(std::string(": ") + std::strerror(fault.error)), std::string::npos)
        << reason;
    if (out.not_durable) {
      // The repaired file is in place but not confirmed: the copy holds the
      // damaged bytes.
      EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
      EXPECT_FALSE(out.kept.empty());
    } else {
      EXPECT_SAME_BYTES(ReadFile(path), kDamaged);
    }
  }
  EXPECT_GT(n, 10) << "the repair took fewer steps than it must";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EachRepairStepFails,
    ::testing::Values(Fault{"IoError", EIO, true, true}, Fault{"NoSpace", ENOSPC, true, true},
                      Fault{"IoErrorNamedFile", EIO, false, true},
                      Fault{"NoSpaceNamedFile", ENOSPC, false, true},
                      Fault{"IoErrorCopied", EIO, true, false},
                      Fault{"NoSpaceCopied", ENOSPC, true, false},
                      Fault{"IoErrorCopiedToANamedFile", EIO, false, false},
                      Fault{"NoSpaceCopiedToANamedFile", ENOSPC, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The file operations that make names and content durable, in the order
// they were made. Unnamed files are told apart by their descriptors.
// The real file system, recording what a repair asks of it (log()), and
// where `links` is false refusing a second name for a named file.
testing::FaultyFiles Recorder(bool links) {
  testing::FaultyFiles files;
  files.fs().links = links;
  return files;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The damaged file is kept, directory entry and all, before the save may
// replace it: a crash after the rename must not lose both. Where it can be
// linked it is the same file under a second name, and nothing of it is
// written again; where it cannot, a copy is made, synced before it is named.
class KeptFile : public ::testing::TestWithParam<bool> {};

TEST_P(KeptFile, IsDurableBeforeTheFileIsReplaced) {
  const bool links = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  const ino_t damaged = Inode(path);
  testing::FaultyFiles ops = Recorder(links);
  auto table = testing::NewTable();
  Repair out;
  ASSERT_TRUE(RepairBooks(*table, ops, path.c_str(), out));
  const std::string copy = std::string(kDataFileName) + ".damaged";
  const std::size_t named = ops.At("link " + copy);
  const std::size_t renamed = ops.At(std::string("rename to ") + kDataFileName);
  ASSERT_LT(renamed, ops.log().size());
  EXPECT_LT(named, renamed);
  const std::size_t dir_synced = ops.At("syncdir");
  EXPECT_GT(dir_synced, named);
  EXPECT_LT(dir_synced, renamed);
  if (links) {
    EXPECT_EQ(Inode(out.kept), damaged);
    // Only the repaired file was written.
    EXPECT_EQ(ops.written(), static_cast<std::int64_t>(kRepaired.size()));
  } else {
    EXPECT_NE(Inode(out.kept), damaged);
    EXPECT_LT(ops.At("fsync " + std::to_string(ops.LinkedAs(copy))), named);
  }
  EXPECT_SAME_BYTES(ReadFile(path + ".damaged"), kDamaged);
  EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Linked" : "Copied"; });

// A failed step of the report is said, never taken for a missing file or a
// sound one.
TEST(EachCheckStepFails, SaysWhyAndIsNeverSound) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  int n = 1;
  for (;; ++n) {
    FaultyFiles ops(n, EIO);
    FileCheck check;
    StepFailure failure;
    const bool read = CheckBooks(ops, path.c_str(), check, &failure);
    if (!ops.failed()) {
      ASSERT_TRUE(read) << FailureLineIfAny(failure);
      EXPECT_FALSE(check.Sound());
      EXPECT_EQ(check.whole, 2);
      EXPECT_EQ(check.size, static_cast<std::int64_t>(kDamaged.size()));
      break;
    }
    SCOPED_TRACE(std::string("operation ") + ops.failed_op() + " fails");
    if (read) {
      // Only the lock (none to wait for) and the close after reading may
      // fail without changing the verdict.
      EXPECT_TRUE(std::strcmp(ops.failed_op(), "close") == 0 ||
                  std::strcmp(ops.failed_op(), "flock") == 0)
          << ops.failed_op();
      EXPECT_FALSE(check.Sound());
      continue;
    }
    EXPECT_FALSE(check.missing);
    EXPECT_NE(FailureLineIfAny(failure).find(path + ": "), std::string::npos)
        << FailureLineIfAny(failure);
    EXPECT_NE(FailureLineIfAny(failure).find(std::strerror(EIO)), std::string::npos)
        << FailureLineIfAny(failure);
  }
  EXPECT_EQ(ReadFile(path), kDamaged);
}

// The verdict does not depend on how the bytes arrive: reads cut short and
// interrupted give the same findings as whole ones.

TEST(CheckBooks, ReadsInPiecesAsWhole) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, Le32(1) + kA + kB + "xyz");
  FileCheck whole, pieces;
  ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), whole));
  testing::FaultyFiles dribble;
  dribble.Pieces("ssi");
  ASSERT_TRUE(CheckBooks(dribble, path.c_str(), pieces));
  EXPECT_EQ(pieces.size, whole.size);
  EXPECT_EQ(pieces.whole, 2);
  EXPECT_EQ(pieces.loads, 1);
  ASSERT_EQ(pieces.findings.size(), whole.findings.size());
  for (std::size_t i = 0; i < whole.findings.size(); ++i) {
    EXPECT_EQ(pieces.findings[i].kind, whole.findings[i].kind);
    EXPECT_EQ(pieces.findings[i].offset, whole.findings[i].offset);
  }
}

// Whether a file looks like a data file at all, at the edges of the rule: a
// whole record looks like a book when one of its texts at least ends inside
// its field; with no whole record, the first bytes must be able to begin a
// count from 0 to 5000. A record of zero bytes counts neither way.
TEST(CheckBooks, TellsAFileThatIsNoBookListFromADamagedOne) {
  auto without_zeros = [](std::string record, std::size_t keep_text_at) {
    for (std::size_t i = 4; i < 596; ++i) {
      if (record[i] == '\0') record[i] = ' ';
    }
    if (keep_text_at != 0) record[keep_text_at] = '\0';
    return record;
  };
  const std::string text_only = without_zeros(kA, 0);
  const struct {
    const char* name;
    std::string file;
    bool foreign;
  } cases[] = {
      {"empty", "", false},
      {"a count cut after 1 byte", "\xff", false},
      {"a cut count of 5000", "\x88\x13", false},
      {"a cut count above 5000", "\x89\x13", true},
      {"a cut count of 5000 with its third byte", std::string("\x88\x13\x00", 3), false},
      {"a cut count whose third byte is no count's", "\x88\x13\x01", true},
      {"count 5000 and part of a record", Le32(5000) + kA.substr(0, 100), false},
      {"count 5001 and part of a record", Le32(5001) + kA.substr(0, 100), true},
      {"count -1 and part of a record", Le32(0xFFFFFFFFu) + kA.substr(0, 100), true},
      {"text that fills a record", Le32(1) + text_only, true},
      {"text but the genre's end", Le32(1) + without_zeros(kA, 593), false},
      {"text but the title's end", Le32(9) + without_zeros(kA, 4), false},
      {"text after a book", Le32(0xFFFFFFFFu) + kB + text_only + "x", false},
      {"a book after text", Le32(2) + text_only + kB, false},
      {"text of two records and a bit", Le32(2) + text_only + text_only + "xyz", true},
      {"count 0 and a zeroed record", Le32(0) + std::string(608, '\0'), false},
      {"count 5001 and a zeroed record", Le32(5001) + std::string(608, '\0'), true},
      {"text and a zeroed record", Le32(2) + text_only + std::string(608, '\0'), true},
      {"a zeroed record and a book", Le32(1) + std::string(608, '\0') + kB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    WriteFile(path, c.file);
    FileCheck check;
    ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
    EXPECT_EQ(check.foreign, c.foreign);
    EXPECT_FALSE(check.Sound());
  }
}

// `record` with `bytes` put at `at`.
std::string Patched(std::string record, std::size_t at, const std::string& bytes) {
  return record.replace(at, bytes.size(), bytes);
}

// A book stored twice, as a save in place cut short leaves it: the same in
// every field as the loader holds it, numbers aside. In neighbouring
// records, one finding names the first such record and how many there are;
// apart, one names the record and the earlier one it repeats. It is a note,
// so a sound file stays sound, and the repair keeps both.
TEST(CheckBooks, NamesABookStoredTwiceWhereverItIs) {
  const std::string b3 = Patched(kB, 0, Le32(3));
  std::string many = Le32(65);
  for (std::uint32_t k = 1; k <= 64; ++k) {
    many += Record(B{k, "T" + std::to_string(k), "A", "P", "G"});
  }
  const std::string last_of_many = Record(B{65, "T64", "A", "P", "G"});
  const struct {
    const char* name;
    std::string file;
    int book;              // the first record that doubles the one before; 0 for none
    std::int64_t records;  // how many do
    int same_as = 0;       // for a book apart: the record it repeats
  } cases[] = {
      {"a book twice after a refused count", Le32(0xFFFFFFFFu) + kA + kB + b3, 3, 1},
      {"a book twice in a sound file", Le32(3) + kA + kB + b3, 3, 1},
      {"the same book apart", Le32(3) + kA + kB + Patched(kA, 0, Le32(3)), 3, 1, 1},
      {"apart after a refused count", Le32(0xFFFFFFFFu) + kA + kB + Patched(kA, 0, Le32(3)), 3, 1,
       1},
      {"apart across the pieces the file is read in", many + Record(B{65, "T1", "A", "P", "G"}), 65,
       1, 1},
      {"the pages differ", Le32(3) + kA + kB + Patched(b3, 604, Le32(475)), 0, 0},
      {"the copyright differs", Le32(3) + kA + kB + Patched(b3, 596, Le32(1816)), 0, 0},
      {"the genre differs in its last letter", Le32(3) + kA + kB + Patched(b3, 478, "m"), 0, 0},
      {"only the filler differs", Le32(3) + kA + kB + Patched(b3, 594, "xy"), 3, 1},
      {"only bytes after the title's end differ", Le32(3) + kA + kB + Patched(b3, 100, "x"), 3, 1},
      {"titles cut to the same text",
       Le32(3) + kA + Patched(kB, 4, std::string(200, 't')) +
           Patched(b3, 4, std::string(199, 't') + "u"),
       3, 1},
      {"a terminated title and a longer one",
       Le32(3) + kA + kB + Patched(b3, 4, std::string("Emma") + std::string(196, 'x')), 0, 0},
      {"a book three times and another twice",
       Le32(5) + kA + Patched(kA, 0, Le32(2)) + Patched(kA, 0, Le32(3)) + b3 + b3, 2, 3},
      {"twins with a record of zero bytes between them are apart",
       Le32(3) + kA + std::string(608, '\0') + Patched(kA, 0, Le32(3)), 3, 1, 1},
      {"records of zero bytes double nothing",
       Le32(3) + kA + std::string(608, '\0') + Patched(std::string(608, '\0'), 0, Le32(3)), 0, 0},
      {"across the pieces the file is read in", many + last_of_many, 65, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    WriteFile(path, c.file);
    FileCheck check;
    ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
    const auto doubled =
        std::find_if(check.findings.begin(), check.findings.end(),
                     [](const Finding& f) { return f.kind == Finding::kDoubledBook; });
    if (c.book == 0) {
      EXPECT_EQ(doubled, check.findings.end());
      continue;
    }
    ASSERT_NE(doubled, check.findings.end());
    EXPECT_EQ(doubled->book, c.book);
    EXPECT_EQ(doubled->offset, 4 + 608 * std::int64_t{c.book - 1});
    EXPECT_EQ(doubled->records, c.records);
    EXPECT_EQ(doubled->same_as, c.same_as);
    EXPECT_TRUE(doubled->IsNote());
    EXPECT_EQ(std::count_if(check.findings.begin(), check.findings.end(),
                            [](const Finding& f) { return f.kind == Finding::kDoubledBook; }),
              1);

    // The repair keeps both: which one to delete is the user's to say.
    auto table = testing::NewTable();
    Repair out;
    StepFailure failure;
    ASSERT_TRUE(RepairBooks(*table, PosixFileOps(), path.c_str(), out, &failure))
        << FailureLineIfAny(failure);
    EXPECT_EQ(out.books, check.Keeps());
    EXPECT_EQ(out.books, static_cast<int>(check.whole - check.zeros));
  }
}

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Files whose end lies past the 5000th record, most of it a hole: what lies
// there is told from the file's size, exactly as reading it would tell it,
// and no byte past the 5000th record is read.
struct Beyond {
  const char* name;
  std::uint32_t count;
  int books;                        // records written with a book in them, numbered from 1
  std::int64_t size;                // the file's length, made up with a hole
  std::vector<Finding> about_size;  // the findings that are not about one record
  std::int64_t whole;
};

void PrintTo(const Beyond& c, std::ostream* os) { *os << c.name; }

std::int64_t At(std::int64_t record) { return 4 + 608 * record; }

// A finding about the file's size, with the facts its kind gives.
Finding About(Finding::Kind kind, std::int64_t offset, std::int64_t count, std::int64_t records,
              std::int64_t bytes, std::int64_t tail) {
  Finding f{kind, offset};
  f.count = count;
  f.records = records;
  f.bytes = bytes;
  f.tail = tail;
  return f;
}

// `records` records of zero bytes, the first of them `first` (from 1).
Finding Zeros(int first, std::int64_t records) {
  Finding f{Finding::kZeroRecords, At(first - 1), first};
  f.records = records;
  return f;
}

const Beyond kBeyond[] = {
    // Three books and 8 GiB of nothing after them.
    {"ThreeBooksAndAHoleOfGigabytes",
     3,
     3,
     At(3) + 8 * kGiB,
     {About(Finding::kBytesAfterRecords, At(3), 0, 8 * kGiB / 608, 8 * kGiB, 8 * kGiB % 608),
      Zeros(4, 4997)},
     3 + 8 * kGiB / 608},
    {"OneByteAfterTheLastRecordRead",
     5000,
     5000,
     At(5000) + 1,
     {About(Finding::kBytesAfterRecords, At(5000), 0, 0, 1, 1)},
     5000},
    {"ARecordAfterTheLastOneRead",
     5000,
     5001,
     At(5001),
     {About(Finding::kBytesAfterRecords, At(5000), 0, 1, 608, 0)},
     5001},
    {"AnUnusableCountAndACutRecordFarAway",
     0xFFFFFFFFu,
     2,
     At(9000) + 7,
     {About(Finding::kCountOutOfRange, 0, -1, 0, 0, 0), Zeros(3, 4998),
      About(Finding::kCutRecord, At(9000), 0, 0, 0, 7)},
     9000},
    // Short of the cap, everything is read as before.
    {"OneRecordShortOfTheCount",
     5000,
     4999,
     At(4999) + 10,
     {About(Finding::kRecordsMissing, At(4999), 5000, 4999, 0, 10)},
     4999},
};

class PastTheLastRecordRead : public ::testing::TestWithParam<Beyond> {};

TEST_P(PastTheLastRecordRead, IsMeasuredNotRead) {
  const Beyond& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  std::string bytes = Le32(c.count);
  for (int k = 1; k <= c.books; ++k) {
    // The last book read, and the first not read, have a title without its
    // zero: only the first is a finding.
    std::string r =
        Record(B{static_cast<std::uint32_t>(k), "T" + std::to_string(k), "A", "P", "G"});
    if (k == 5000 || k == 5001) r.replace(4, 200, 200, 't');
    bytes += r;
  }
  WriteFile(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), c.size), 0) << std::strerror(errno);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 > 64 * 1024 * 1024) {
    GTEST_SKIP() << "the file system under /tmp keeps no holes";
  }

  testing::FaultyFiles ops;  // counts the bytes read, to show what the check costs
  FileCheck check;
  StepFailure failure;
  ASSERT_TRUE(CheckBooks(ops, path.c_str(), check, &failure)) << FailureLineIfAny(failure);
  EXPECT_LE(ops.read(), At(5000));
  EXPECT_EQ(check.size, c.size);
  EXPECT_EQ(check.whole, c.whole);

  std::vector<const Finding*> about_size;
  int notes = 0;
  int texts = 0;
  for (const Finding& f : check.findings) {
    if (f.kind == Finding::kNumberNotPosition) {
      ++notes;
    } else if (f.kind == Finding::kUnterminatedText) {
      EXPECT_EQ(f.book, 5000);
      EXPECT_EQ(f.offset, At(4999) + 4);
      ++texts;
    } else {
      about_size.push_back(&f);
    }
  }
  // Every record up to the 5000th past the books is zeros: one finding for
  // them all, not a note for each number 0.
  const std::int64_t records = std::min<std::int64_t>(c.whole, 5000);
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(check.zeros, records - std::min<std::int64_t>(records, c.books));
  EXPECT_EQ(texts, c.books >= 5000 ? 1 : 0);
  ASSERT_EQ(about_size.size(), c.about_size.size());
  for (std::size_t i = 0; i < about_size.size(); ++i) {
    SCOPED_TRACE(i);
    const Finding& expected = c.about_size[i];
    EXPECT_EQ(about_size[i]->kind, expected.kind);
    EXPECT_EQ(about_size[i]->offset, expected.offset);
    EXPECT_EQ(about_size[i]->book, expected.book);
    EXPECT_EQ(about_size[i]->count, expected.count);
    EXPECT_EQ(about_size[i]->records, expected.records);
    EXPECT_EQ(about_size[i]->bytes, expected.bytes);
    EXPECT_EQ(about_size[i]->tail, expected.tail);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PastTheLastRecordRead, ::testing::ValuesIn(kBeyond),
                         [](const auto& info) { return std::string(info.param.name); });

// The repair of a sparse file reads no more than the check, and a copy of it
// (where it cannot be linked) keeps its holes: only the bytes there are get
// written, and the copy reads back as the file.
TEST_P(KeptFile, OfASparseFileLeavesTheHoleUnreadAndUnwritten) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  const std::string books = Le32(3) + kA + kB + kA;
  WriteFile(path, books);
  const std::int64_t size = 4 * kGiB;
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << std::strerror(errno);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 > 64 * 1024 * 1024) {
    GTEST_SKIP() << "the file system under /tmp keeps no holes";
  }
  testing::FaultyFiles ops = Recorder(GetParam());
  auto table = testing::NewTable();
  Repair out;
  StepFailure failure;
  ASSERT_TRUE(RepairBooks(*table, ops, path.c_str(), out, &failure)) << FailureLineIfAny(failure);
  // The hole reads as records of zero bytes, which are no books.
  EXPECT_EQ(out.books, 3);
  EXPECT_EQ(out.check.zeros, 4997);
  EXPECT_EQ(out.dropped, size - At(3));
  // The repaired file, and for a copy the block the books are in, are all
  // that was written.
  const std::int64_t repaired = At(3);
  if (GetParam()) {
    EXPECT_EQ(ops.written(), repaired);
  } else {
    EXPECT_GE(ops.written(), repaired + static_cast<std::int64_t>(books.size()));
    EXPECT_LE(ops.written(), repaired + 64 * 1024);
  }
  ASSERT_EQ(::stat(out.kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024 * 1024);
  const int fd = ::open(out.kept.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string start(books.size(), '\0');
  EXPECT_EQ(::read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  EXPECT_SAME_BYTES(start, books);
  // Past those bytes, nothing but a hole (or zeros where the file system
  // cannot tell).
  const off_t data = ::lseek(fd, 4096, SEEK_DATA);
  if (data >= 0) {
    std::string next(4096, 'x');
    EXPECT_EQ(::pread(fd, next.data(), next.size(), data), 4096);
    EXPECT_EQ(next, std::string(4096, '\0'));
  }
  ::close(fd);
}

// The kept copy is as private as the damaged file, and the repaired file
// keeps what it had: its ACL, a user attribute, and nothing more from a
// directory whose default ACL would let another user read a new file. (A
// file kept by a link is the damaged file itself; a copy is made here.)
TEST(RepairBooks, TheCopyAndTheRepairedFileKeepTheFilesAttributes) {
  using testing::AclBytes;
  using testing::kGroupObj, testing::kMask, testing::kOther, testing::kUser, testing::kUserObj;
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  WriteFile(path, kDamaged);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The file: user 65534 may only read it. The directory's default: it may
  // write any new file too.
  auto acl = [](std::uint16_t rights) {
    return AclBytes(
        {{kUserObj, 6}, {kUser, rights, 65534}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}});
  };
  if (!testing::SetXattr(path, testing::kAccessAcl, acl(4)) ||
      !testing::SetXattr(path, "user.folioset.origin", "shelf 2") ||
      !testing::SetXattr(dir.path(), testing::kDefaultAcl, acl(6))) {
    GTEST_SKIP() << "no ACLs or user attributes under /tmp: " << std::strerror(errno);
  }
  const std::map<std::string, std::string> before = testing::Xattrs(path);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mode = st.st_mode & 0777;

  auto table = testing::NewTable();
  Repair out;
  StepFailure failure;
  testing::FaultyFiles copying = Recorder(false);
  ASSERT_TRUE(RepairBooks(*table, copying, path.c_str(), out, &failure))
      << FailureLineIfAny(failure);
  ASSERT_NE(Inode(out.kept), 0u);
  for (const std::string& file : {out.kept, path}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testing::Xattrs(file), before);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
}

// A data file whose name is as long as a name may be: the copy's name cuts
// the file's own to make room, rather than the repair failing for ever.
TEST_P(KeptFile, UnderANameCutToFitBesideAFileWithTheLongestName) {
  TempDir dir;
  const std::string name(NAME_MAX, 'b');
  const std::string path = dir.File(name);
  WriteFile(path, kDamaged);
  auto table = testing::NewTable();
  Repair out;
  StepFailure failure;
  testing::FaultyFiles ops = Recorder(GetParam());
  ASSERT_TRUE(RepairBooks(*table, ops, path.c_str(), out, &failure)) << FailureLineIfAny(failure);
  EXPECT_EQ(out.kept, dir.File(name.substr(0, NAME_MAX - 8) + ".damaged"));
  EXPECT_SAME_BYTES(ReadFile(out.kept), kDamaged);
  EXPECT_SAME_BYTES(ReadFile(path), kRepaired);
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

TEST(RepairBooks, KeepsAVersionSavedAfterItReadTheFile) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  testing::WriteFile(path, Le32(4) + kA);
  auto theirs = testing::NewTable();
  testing::AddNumbered(*theirs, 2);
  // Another program saves the data file once the repair has read it, as its
  // save begins (when it first looks at the directory).
  testing::FaultyFiles files;
  bool saved = false;
  files.Before("statx", [&] {
    if (!saved) {
      saved = true;
      EXPECT_EQ(SaveBooks(*theirs, PosixFileOps(), path.c_str()), FileStatus::kSaved);
    }
    return 0;
  });
  auto table = testing::NewTable();
  Repair out;
  StepFailure failure;
  ASSERT_TRUE(RepairBooks(*table, files, path.c_str(), out, &failure)) << FailureLineIfAny(failure);
  EXPECT_TRUE(out.conflict.found);
  EXPECT_EQ(out.conflict.kept, path + ".conflict");
  auto kept = testing::NewTable();
  ASSERT_EQ(LoadBooks(*kept, PosixFileOps(), out.conflict.kept.c_str()), FileStatus::kLoaded);
  EXPECT_EQ(kept->Count(), 2);
  EXPECT_SAME_BYTES(ReadFile(path), Le32(1) + kA);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{kDataFileName, std::string(kDataFileName) + ".conflict",
                                      std::string(kDataFileName) + ".damaged"}));
}

}  // namespace
}  // namespace folioset
