// folioset-check as users meet it: the real binary on damaged files built
// from a few books, its report line by line, the file its repair leaves, the
// copy it keeps, and folioset loading the result.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "dialogue.h"
#include "mount.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

RunResult RunCheck(const std::string& dir, const std::vector<std::string>& args,
                   const RunOptions& options = {}) {
  RunResult r = RunProgram(FOLIOSET_CHECK_BINARY, args, dir, "", options);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
  return r;
}

// The widest line of `text`, in bytes.
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0, start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    widest = std::max(widest, end - start);
  }
  return widest;
}

const std::string kA =
    Record({1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412});
const std::string kB = Record({2, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 1, 474});
const std::string kC = Record({3, "Ulysses", "James Joyce", "Shakespeare and Co", "Novel", 1922});
const std::string kD = Record({4, "Middlemarch", "George Eliot", "Blackwood", "Novel", 1871});
const std::string kE = Record({5, "Walden", "Henry David Thoreau", "Ticknor and Fields", "Essay"});
// What a hole, a preallocated block or a block zeroed by a failed truncate
// reads as: a record nobody entered.
const std::string kZero(608, '\0');

// Field offsets inside a record, and their sizes.
struct Field {
  std::size_t at, size;
};
constexpr Field kTitle{4, 200}, kAuthor{204, 150}, kGenre{474, 120};

// `record` with `field` filled to its end, so that no zero ends its text.
std::string Unterminated(std::string record, Field field) {
  record.replace(field.at, field.size, field.size, 'x');
  return record;
}
// The same record as folioset holds it: the text cut to its field.
std::string Cut(std::string record, Field field) {
  record = Unterminated(record, field);
  record[field.at + field.size - 1] = '\0';
  return record;
}
std::string Renumbered(std::string record, std::uint32_t number) {
  return record.replace(0, 4, Le32(number));
}

constexpr char kSaved[] = "; the damaged file is saved as FOLIOSET.dat.damaged";

struct Case {
  const char* name;
  std::string file;
  std::string findings;  // the report's lines before the summary
  std::string summary;   // the summary line, without what the report adds for a repair
  std::string hint;      // what the report adds to the summary: how --repair would end
  int status;            // of the report
  std::string repaired;  // the file after --repair
  std::string repair;    // --repair's last line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string F = "FOLIOSET.dat";

const Case kCases[] = {
    {"Sound", Le32(2) + kA + kB, "", F + ": sound: folioset loads it with 2 books", "", 0,
     Le32(2) + kA + kB, F + ": nothing to repair"},
    {"SoundAndEmpty", Le32(0), "", F + ": sound: folioset loads it with 0 books", "", 0, Le32(0),
     F + ": nothing to repair"},
    {"NumberNotPositionIsANote", Le32(2) + kA + Renumbered(kB, 9),
     F + ":612: note: book 2 has number 9, not its position; folioset keeps the number as stored\n",
     F + ": sound, 1 note: folioset loads it with 2 books", "", 0, Le32(2) + kA + Renumbered(kB, 9),
     F + ": nothing to repair"},
    {"EmptyFile", "", F + ":0: the file ends after 0 of the count's 4 bytes\n",
     F + ": damaged: folioset refuses it; it holds 0 whole records",
     "; folioset-check --repair leaves it with no books", 1, Le32(0),
     F + ": repaired: 0 books kept" + kSaved},
    {"CountCut", std::string("\x02\x00\x00", 3),
     F + ":0: the file ends after 3 of the count's 4 bytes\n",
     F + ": damaged: folioset refuses it; it holds 0 whole records",
     "; folioset-check --repair leaves it with no books", 1, Le32(0),
     F + ": repaired: 0 books kept, 3 bytes dropped" + kSaved},
    {"NegativeCount", Le32(0xFFFFFFFFu) + kA + kB, F + ":0: count -1 is outside 0 to 5000\n",
     F + ": damaged: folioset refuses it; it holds 2 whole records",
     "; folioset-check --repair keeps them all", 1, Le32(2) + kA + kB,
     F + ": repaired: 2 books kept" + kSaved},
    {"CountAbove5000", Le32(5001) + kA + kB.substr(0, 10),
     F + ":0: count 5001 is outside 0 to 5000\n" + F +
         ":612: 10 bytes after the last whole record, too few for a record\n",
     F + ": damaged: folioset refuses it; it holds 1 whole record",
     "; folioset-check --repair keeps it", 1, Le32(1) + kA,
     F + ": repaired: 1 book kept, 10 bytes dropped" + kSaved},
    {"FewerRecordsThanCounted", Le32(3) + kA + kB,
     F + ":1220: the file ends after 2 of its 3 records\n",
     F + ": damaged: folioset refuses it; it holds 2 whole records",
     "; folioset-check --repair keeps them all", 1, Le32(2) + kA + kB,
     F + ": repaired: 2 books kept" + kSaved},
    {"RecordCutShort", Le32(2) + kA + kB.substr(0, 100),
     F + ":612: the file ends after 1 of its 2 records, 100 bytes into record 2\n",
     F + ": damaged: folioset refuses it; it holds 1 whole record",
     "; folioset-check --repair keeps it", 1, Le32(1) + kA,
     F + ": repaired: 1 book kept, 100 bytes dropped" + kSaved},
    {"AByteAfterTheRecords", Le32(1) + kA + "\n",
     F + ":612: 1 byte after the last record is not read; the next save drops it\n",
     F + ": damaged: folioset loads it with 1 book; it holds 1 whole record",
     "; folioset-check --repair keeps it", 1, Le32(1) + kA,
     F + ": repaired: 1 book kept, 1 byte dropped" + kSaved},
    {"CountTooSmallHidesARecord", Le32(1) + kA + kB,
     F + ":612: 608 bytes after the last record are not read: 1 whole record the count leaves "
         "out; the next save drops them\n",
     F + ": damaged: folioset loads it with 1 book; it holds 2 whole records",
     "; folioset-check --repair keeps them all", 1, Le32(2) + kA + kB,
     F + ": repaired: 2 books kept" + kSaved},
    {"TitleWithoutZero", Le32(1) + Unterminated(kA, kTitle),
     F + ":8: book 1: the title has no terminating zero; it is read as its first 199 bytes\n",
     F + ": damaged: folioset loads it with 1 book; it holds 1 whole record",
     "; folioset-check --repair keeps it", 1, Le32(1) + Cut(kA, kTitle),
     F + ": repaired: 1 book kept, 1 text cut to fit" + kSaved},
    // A few together, as real damage comes.
    {"HiddenRecordWithAWrongNumberAndNoZeroThenStrayBytes",
     Le32(1) + kA + Unterminated(Renumbered(kB, 5), kGenre) + "xyz",
     F +
         ":612: 611 bytes after the last record are not read: 1 whole record the count leaves "
         "out, and 3 bytes more; the next save drops them\n" +
         F +
         ":612: note: book 2 has number 5, not its position; folioset keeps the number as "
         "stored\n" +
         F +
         ":1086: book 2: the genre has no terminating zero; it is read as its first 119 bytes\n",
     F + ": damaged: folioset loads it with 1 book; it holds 2 whole records",
     "; folioset-check --repair keeps them all", 1, Le32(2) + kA + Cut(Renumbered(kB, 5), kGenre),
     F + ": repaired: 2 books kept, 1 text cut to fit, 3 bytes dropped" + kSaved},
    {"LowestCountAnAuthorWithoutZeroAndACutRecord",
     Le32(0x80000000u) + Unterminated(kA, kAuthor) + kB.substr(0, 607),
     F + ":0: count -2147483648 is outside 0 to 5000\n" + F +
         ":208: book 1: the author has no terminating zero; it is read as its first 149 bytes\n" +
         F + ":612: 607 bytes after the last whole record, too few for a record\n",
     F + ": damaged: folioset refuses it; it holds 1 whole record",
     "; folioset-check --repair keeps it", 1, Le32(1) + Cut(kA, kAuthor),
     F + ": repaired: 1 book kept, 1 text cut to fit, 607 bytes dropped" + kSaved},
    {"CutShortWithTwoTextsWithoutZero",
     Le32(3) + Unterminated(Unterminated(kA, kTitle), kGenre) + kB + kC.substr(0, 4),
     F + ":8: book 1: the title has no terminating zero; it is read as its first 199 bytes\n" + F +
         ":478: book 1: the genre has no terminating zero; it is read as its first 119 bytes\n" +
         F + ":1220: the file ends after 2 of its 3 records, 4 bytes into record 3\n",
     F + ": damaged: folioset refuses it; it holds 2 whole records",
     "; folioset-check --repair keeps them all", 1, Le32(2) + Cut(Cut(kA, kTitle), kGenre) + kB,
     F + ": repaired: 2 books kept, 2 texts cut to fit, 4 bytes dropped" + kSaved},
    // Records of zero bytes are no books: named, dropped, and no record
    // more for the hint.
    {"AZeroFilledTail", Le32(3) + kA + kB + kC + kZero + kZero + kZero,
     F +
         ":1828: 1824 bytes after the last record are not read: 3 whole records the count leaves "
         "out; the next save drops them\n" +
         F +
         ":1828: 3 records are all zero bytes, the first of them record 4, no books anyone "
         "entered; folioset-check --repair drops them\n",
     F + ": damaged: folioset loads it with 3 books; it holds 6 whole records",
     "; folioset-check --repair keeps 3 of them", 1, Le32(3) + kA + kB + kC,
     F + ": repaired: 3 books kept, 1824 bytes dropped" + kSaved},
    {"AZeroedLastRecord", Le32(3) + kA + kB + kZero,
     F + ":1220: record 3 is all zero bytes, no book anyone entered; folioset-check --repair "
         "drops it\n",
     F + ": damaged: folioset loads it with 3 books; it holds 3 whole records",
     "; folioset-check --repair keeps 2 of them", 1, Le32(2) + kA + kB,
     F + ": repaired: 2 books kept, 608 bytes dropped" + kSaved},
    // A save in place cut short with the refused count standing, and the
    // last block zeroed by the file system.
    {"ARefusedCountAndAZeroedLastRecord", Le32(0xFFFFFFFFu) + kA + kB + kZero,
     F + ":0: count -1 is outside 0 to 5000\n" + F +
         ":1220: record 3 is all zero bytes, no book anyone entered; folioset-check --repair "
         "drops it\n",
     F + ": damaged: folioset refuses it; it holds 3 whole records",
     "; folioset-check --repair keeps 2 of them", 1, Le32(2) + kA + kB,
     F + ": repaired: 2 books kept, 608 bytes dropped" + kSaved},
    // Between books: the books after it keep their place in the order.
    {"AZeroedRecordBetweenBooks", Le32(3) + kA + kZero + kC,
     F + ":612: record 2 is all zero bytes, no book anyone entered; folioset-check --repair "
         "drops it\n",
     F + ": damaged: folioset loads it with 3 books; it holds 3 whole records",
     "; folioset-check --repair keeps 2 of them", 1, Le32(2) + kA + kC,
     F + ": repaired: 2 books kept, 608 bytes dropped" + kSaved},
    {"NothingButZeroRecords", Le32(0) + kZero + kZero,
     F +
         ":4: 1216 bytes after the last record are not read: 2 whole records the count leaves "
         "out; the next save drops them\n" +
         F +
         ":4: 2 records are all zero bytes, the first of them record 1, no books anyone "
         "entered; folioset-check --repair drops them\n",
     F + ": damaged: folioset loads it with 0 books; it holds 2 whole records",
     "; folioset-check --repair leaves it with no books", 1, Le32(0),
     F + ": repaired: 0 books kept, 1216 bytes dropped" + kSaved},
    // A save in place cut short after a book moved to its new place and
    // before its old place was written over: that book twice, renumbered,
    // and the refused count standing. Both are kept.
    {"ABookTwiceAndARefusedCount",
     Le32(0xFFFFFFFFu) + kA + kB + kC + Renumbered(kC, 4) + Renumbered(kD, 5) + Renumbered(kE, 6),
     F + ":0: count -1 is outside 0 to 5000\n" + F +
         ":1828: note: record 4 is the same book as record 3, as a save cut short leaves it; "
         "delete one of them after the repair\n",
     F + ": damaged: folioset refuses it; it holds 6 whole records",
     "; folioset-check --repair keeps them all", 1,
     Le32(6) + kA + kB + kC + Renumbered(kC, 4) + Renumbered(kD, 5) + Renumbered(kE, 6),
     F + ": repaired: 6 books kept" + kSaved},
    // In a file folioset loads, the same book twice is only a note.
    {"ABookTwiceInASoundFile", Le32(3) + kA + kB + Renumbered(kB, 3),
     F + ":1220: note: record 3 is the same book as record 2\n",
     F + ": sound, 1 note: folioset loads it with 3 books", "", 0,
     Le32(3) + kA + kB + Renumbered(kB, 3), F + ": nothing to repair"},
    // One byte that is not zero, at the record's very end, makes it a record
    // someone wrote: kept as it is.
    {"ARecordZeroButItsLastByte", Le32(1) + kZero.substr(0, 607) + "\x01",
     F + ":4: note: book 1 has number 0, not its position; folioset keeps the number as stored\n",
     F + ": sound, 1 note: folioset loads it with 1 book", "", 0,
     Le32(1) + kZero.substr(0, 607) + "\x01", F + ": nothing to repair"},
};

class CheckedFile : public ::testing::TestWithParam<Case> {
 protected:
  std::string data() const { return dir_.File(F); }
  TempDir dir_;
};

TEST_P(CheckedFile, IsReportedExactlyAndLeftAsItWas) {
  const Case& c = GetParam();
  WriteFile(data(), c.file);
  const RunResult r = RunCheck(dir_.path(), {});
  EXPECT_SAME_BYTES(r.output, c.findings + c.summary + c.hint + "\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_SAME_BYTES(ReadFile(data()), c.file);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
}

TEST_P(CheckedFile, RepairKeepsTheWholeRecordsAndTheDamagedBytes) {
  const Case& c = GetParam();
  WriteFile(data(), c.file);
  const RunResult r = RunCheck(dir_.path(), {"--repair"});
  EXPECT_SAME_BYTES(r.output, c.findings + c.summary + "\n" + c.repair + "\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(data()), c.repaired);
  if (c.status == 0) {
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
  } else {
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{F, F + ".damaged"}));
    EXPECT_SAME_BYTES(ReadFile(data() + ".damaged"), c.file);
  }

  // folioset takes the repaired file, and the check finds nothing more to say
  // than notes.
  const RunResult loaded = RunScript(dir_.path(), "");
  EXPECT_SAME_BYTES(loaded.output, kLoaded + kEnd);
  EXPECT_EQ(loaded.errors, "");
  EXPECT_EQ(loaded.exit_status, 0);
  const RunResult again = RunCheck(dir_.path(), {});
  EXPECT_EQ(again.exit_status, 0) << again.output;
  EXPECT_NE(again.output.find(F + ": sound"), std::string::npos) << again.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckedFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CheckProgram : public ::testing::Test {
 protected:
  std::string data() const { return dir_.File(F); }

  // Runs the program as the owner of the directory and of the data file, an
  // ordinary user, whom the file's permission bits bind: root, whom they do
  // not, gives both to nobody and plays that user.
  RunResult RunCheckAsOwner(const std::vector<std::string>& args) {
    if (::geteuid() != 0) return RunCheck(dir_.path(), args);
    if (::chown(dir_.path().c_str(), kNobody, kNobody) != 0 ||
        ::chown(data().c_str(), kNobody, kNobody) != 0) {
      ADD_FAILURE() << "cannot give the files to nobody";
      return {};
    }
    RunOptions options;
    options.before_exec = [] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        _exit(100);
      }
    };
    const RunResult r =
        RunProgram(CopyForAnyone(FOLIOSET_CHECK_BINARY), args, dir_.path(), "", options);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    return {r.output, r.errors, r.exit_status};
  }

  static constexpr uid_t kNobody = 65534;
  TempDir dir_;
};

// Names taken in advance, as another user may take them in a directory all
// may write: the copy goes under a name nobody can foresee, and nothing is
// overwritten.
TEST_F(CheckProgram, RepairNeverOverwritesAnEarlierCopyAndNamesCannotRunOut) {
  const std::string damaged = Le32(2) + kA;
  WriteFile(data(), damaged);
  WriteFile(data() + ".damaged", "first");
  for (int n = 1; n < 1000; ++n) WriteFile(data() + ".damaged." + std::to_string(n), "taken");
  const RunResult r = RunCheck(dir_.path(), {"--repair"});
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  const std::string said =
      F + ": repaired: 1 book kept; the damaged file is saved as " + F + ".damaged-";
  const std::size_t at = r.output.find(said);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string kept = r.output.substr(at + said.size() - F.size() - 9, F.size() + 9 + 16);
  EXPECT_EQ(kept.find_first_not_of("0123456789abcdef", F.size() + 9), std::string::npos) << kept;
  EXPECT_EQ(ReadFile(data() + ".damaged"), "first");
  EXPECT_EQ(ReadFile(data() + ".damaged.999"), "taken");
  EXPECT_SAME_BYTES(ReadFile(dir_.File(kept)), damaged);
  EXPECT_SAME_BYTES(ReadFile(data()), Le32(1) + kA);
}

TEST_F(CheckProgram, TheCopyHasTheModeOfTheDamagedFile) {
  WriteFile(data(), Le32(2) + kA);
  ASSERT_EQ(::chmod(data().c_str(), 0640), 0);
  ASSERT_EQ(RunCheck(dir_.path(), {"--repair"}).exit_status, 0);
  struct stat st;
  ASSERT_EQ(::stat((data() + ".damaged").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A link keeps leading to the repaired file; the copy lies beside the name
// the user gave.
TEST_F(CheckProgram, RepairThroughALinkKeepsTheLink) {
  ASSERT_EQ(::mkdir(dir_.File("real").c_str(), 0755), 0);
  WriteFile(dir_.File("real/books.dat"), Le32(3) + kA + kB);
  ASSERT_EQ(::symlink("real/books.dat", data().c_str()), 0);
  const RunResult r = RunCheck(dir_.path(), {"--repair"});
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  struct stat st;
  ASSERT_EQ(::lstat(data().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_SAME_BYTES(ReadFile(dir_.File("real/books.dat")), Le32(2) + kA + kB);
  EXPECT_SAME_BYTES(ReadFile(data() + ".damaged"), Le32(3) + kA + kB);
}

TEST_F(CheckProgram, AFileOtherThanTheDefaultIsNamedWithF) {
  WriteFile(dir_.File("old.dat"), Le32(2) + kA);
  const RunResult r = RunCheck(dir_.path(), {"-f", "old.dat", "--repair"});
  EXPECT_SAME_BYTES(r.output,
                    "old.dat:612: the file ends after 1 of its 2 records\n"
                    "old.dat: damaged: folioset refuses it; it holds 1 whole record\n"
                    "old.dat: repaired: 1 book kept; the damaged file is saved as "
                    "old.dat.damaged\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"old.dat", "old.dat.damaged"}));
  const RunResult sound = RunCheck(dir_.path(), {"--file=old.dat"});
  EXPECT_EQ(sound.output, "old.dat: sound: folioset loads it with 1 book\n");
  EXPECT_EQ(sound.exit_status, 0);
}

// More whole records than a list can hold: the first 5000 are kept.
TEST_F(CheckProgram, RepairKeepsAtMost5000Books) {
  std::string records;
  for (int i = 1; i <= 5001; ++i)
    records += Record({static_cast<std::uint32_t>(i), "T" + std::to_string(i), "", "", ""});
  WriteFile(data(), Le32(5000) + records);
  const RunResult r = RunCheck(dir_.path(), {});
  EXPECT_SAME_BYTES(r.output,
                    F +
                        ":3040004: 608 bytes after the last record are not read: 1 whole "
                        "record the count leaves out; the next save drops them\n" +
                        F +
                        ": damaged: folioset loads it with 5000 books; it holds 5001 whole "
                        "records; folioset-check --repair keeps the first 5000\n");
  EXPECT_EQ(r.exit_status, 1);
  const RunResult repair = RunCheck(dir_.path(), {"--repair"});
  EXPECT_TRUE(
      EndsWith(repair.output, F + ": repaired: 5000 books kept, 608 bytes dropped" + kSaved + "\n"))
      << repair.output;
  EXPECT_EQ(repair.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(data()), Le32(5000) + records.substr(0, 608 * 5000));
}

// A full list whose save in place was cut short by a full disk on a file
// system that zeroes the rest of the last block: the refused count stands,
// and the last record is zeros. The repair gives back the 4999 books, not
// a blank book 5000 with number 0.
TEST_F(CheckProgram, RepairGivesNoBlankBookForAZeroedLastRecord) {
  std::string records;
  for (int i = 1; i <= 4999; ++i)
    records += Record({static_cast<std::uint32_t>(i), "T" + std::to_string(i), "", "", ""});
  WriteFile(data(), Le32(0xFFFFFFFFu) + records + kZero);
  const RunResult repair = RunCheck(dir_.path(), {"--repair"});
  EXPECT_SAME_BYTES(repair.output,
                    F + ":0: count -1 is outside 0 to 5000\n" + F +
                        ":3039396: record 5000 is all zero bytes, no book anyone entered; "
                        "folioset-check --repair drops it\n" +
                        F + ": damaged: folioset refuses it; it holds 5000 whole records\n" + F +
                        ": repaired: 4999 books kept, 608 bytes dropped" + kSaved + "\n");
  EXPECT_EQ(repair.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(data()), Le32(4999) + records);
  const RunResult loaded = RunScript(dir_.path(), "");
  EXPECT_SAME_BYTES(loaded.output, kLoaded + kEnd);
}

// What folioset would refuse to open is refused here too, without waiting
// on it and without making anything beside it.
TEST_F(CheckProgram, OnlyARegularFileIsReadOrRepaired) {
  for (const auto make : {+[](const char* p) { return ::mkfifo(p, 0644); },
                          +[](const char* p) { return ::mkdir(p, 0755); }}) {
    TempDir dir;
    ASSERT_EQ(make(dir.File(F).c_str()), 0);
    for (const char* repair : {"", "--repair"}) {
      std::vector<std::string> args;
      if (*repair != '\0') args.push_back(repair);
      const RunResult r = RunCheck(dir.path(), args);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "folioset-check: FOLIOSET.dat: not a regular file\n");
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{F});
    }
  }
}

TEST_F(CheckProgram, AWriteProtectedFileIsReportedButNotRepaired) {
  const std::string damaged = Le32(2) + kA;
  WriteFile(data(), damaged);
  ASSERT_EQ(::chmod(data().c_str(), 0444), 0);
  // The directory is the user's own: only the file's bits forbid the repair.
  EXPECT_EQ(RunCheckAsOwner({}).exit_status, 1);
  const RunResult r = RunCheckAsOwner({"--repair"});
  EXPECT_EQ(r.errors,
            "folioset-check: FOLIOSET.dat: open for writing: Permission denied\n"
            "folioset-check: FOLIOSET.dat: not repaired; it is unchanged\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(data()), damaged);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
}

// Under a file size limit, a write fails as on a full disk: the program is
// not killed half-way, and says which step failed.
RunOptions FileSizeLimit(rlim_t bytes) {
  RunOptions options;
  options.before_exec = [bytes] {
    const struct rlimit limit = {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  return options;
}

// The damaged file is kept by a second name, so a limit below its size does
// not stop the repair: only the repaired file is written.
TEST_F(CheckProgram, AFileKeptByALinkIsNotWrittenAgain) {
  const std::string damaged = Le32(3) + kA + kB + kC.substr(0, 300);
  WriteFile(data(), damaged);
  struct stat before;
  ASSERT_EQ(::stat(data().c_str(), &before), 0);
  const RunResult r = RunCheck(dir_.path(), {"--repair"}, FileSizeLimit(1300));
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(data()), Le32(2) + kA + kB);
  struct stat kept;
  ASSERT_EQ(::stat((data() + ".damaged").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, before.st_ino);
  EXPECT_SAME_BYTES(ReadFile(data() + ".damaged"), damaged);
}

// Where the file cannot be linked (bound onto its name from elsewhere), it is
// copied; a copy that cannot be written whole is removed, and nothing changes.
TEST_F(CheckProgram, ACopyThatCannotBeWrittenWholeIsRemovedAndNothingChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind a file onto another";
  TempDir elsewhere;
  const std::string books = elsewhere.File("books.dat");
  const std::string damaged = Le32(3) + kA + kB;
  WriteFile(books, damaged);
  WriteFile(data(), "");
  Mount bound(books.c_str(), data(), nullptr, MS_BIND);
  if (!bound.mounted()) GTEST_SKIP() << "cannot mount here: " << bound.error();
  const RunResult r = RunCheck(dir_.path(), {"--repair"}, FileSizeLimit(1000));
  EXPECT_EQ(r.errors,
            "folioset-check: FOLIOSET.dat.damaged: write: File too large\n"
            "folioset-check: FOLIOSET.dat: not repaired; it is unchanged\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(books), damaged);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
}

// A repair can only grow a file cut inside its count: two bytes become a
// count of four. The copy is whole by then, and it stays.
TEST_F(CheckProgram, ASaveThatFailsLeavesTheFileAndKeepsTheCopy) {
  const std::string damaged("\x01\x00", 2);
  WriteFile(data(), damaged);
  const RunResult r = RunCheck(dir_.path(), {"--repair"}, FileSizeLimit(3));
  EXPECT_EQ(r.errors.rfind("folioset-check: FOLIOSET.dat.tmp", 0), 0u) << r.errors;
  EXPECT_TRUE(EndsWith(r.errors,
                       ": write: File too large\n"
                       "folioset-check: FOLIOSET.dat: not repaired; the damaged file as it was is "
                       "saved as FOLIOSET.dat.damaged\n"))
      << r.errors;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(data()), damaged);
  EXPECT_SAME_BYTES(ReadFile(data() + ".damaged"), damaged);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{F, F + ".damaged"}));
}

constexpr uid_t kNobody = 65534;

// Becomes `id` in a child process; exits 100 if it cannot.
void BecomeUser(uid_t id) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) _exit(100);
}

// Where no rename can replace the file, the save writes it in place, and a
// second name for it would change with it: the damaged file is copied
// instead, beside the name given, and the repaired books are written in place.
enum class Where { kBindMountedFile, kStickyDirectory, kUnwritableDirectoryThroughALink };

struct InPlaceCase {
  const char* name;
  Where where;
  bool needs_root;  // to mount, or to play another user
  // The damaged file holds zeros of many pieces of the copy between its
  // records, which the copy leaves as a hole: what follows must keep its
  // offset. What the repair then keeps is not this table's matter.
  bool with_zeros = false;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class RepairInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(RepairInPlace, CopiesTheDamagedFileFirst) {
  const InPlaceCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (c.needs_root && !root) GTEST_SKIP() << "needs root to mount or to play another user";
  TempDir dir;
  TempDir elsewhere;
  const std::string data = dir.File(F);
  std::string books = data;  // the file the books really are in
  std::string damaged = Le32(3) + kA + kB + kC.substr(0, 20);
  if (c.with_zeros) {
    damaged = Le32(3) + kA + kB;
    damaged.resize(4 + 608 * 1000, '\0');
    damaged += kC + kA.substr(0, 20);
  }
  RunOptions options;
  std::unique_ptr<Mount> mount;
  switch (c.where) {
    case Where::kBindMountedFile:
      books = elsewhere.File("books.dat");
      WriteFile(data, "");
      WriteFile(books, damaged);
      mount = std::make_unique<Mount>(books.c_str(), data, nullptr, MS_BIND);
      if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
      break;
    case Where::kStickyDirectory:
      WriteFile(data, damaged);
      ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
      ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
      options.before_exec = [] { BecomeUser(kNobody); };
      break;
    case Where::kUnwritableDirectoryThroughALink:
      ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
      books = dir.File("real/books.dat");
      WriteFile(books, damaged);
      ASSERT_EQ(::chmod(books.c_str(), 0666), 0);
      ASSERT_EQ(::symlink("real/books.dat", data.c_str()), 0);
      if (root) {
        // Root may write any directory, so there it plays another user.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        options.before_exec = [] { BecomeUser(kNobody); };
      } else {
        ASSERT_EQ(::chmod(dir.File("real").c_str(), 0555), 0);
      }
      break;
  }
  struct stat st;
  ASSERT_EQ(::stat(books.c_str(), &st), 0);
  const ino_t inode = st.st_ino;

  const RunResult r =
      RunProgram(CopyForAnyone(FOLIOSET_CHECK_BINARY), {"--repair"}, dir.path(), "", options);
  if (!c.with_zeros) {
    EXPECT_TRUE(
        EndsWith(r.output, F + ": repaired: 2 books kept, 20 bytes dropped" + kSaved + "\n"))
        << r.output;
  }
  // The save says, as ever, that it went in place.
  EXPECT_NE(r.errors.find("in place"), std::string::npos) << r.errors;
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_EQ(::stat(books.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  if (!c.with_zeros) {
    EXPECT_SAME_BYTES(ReadFile(books), Le32(2) + kA + kB);
  }
  ASSERT_EQ(::stat((data + ".damaged").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, inode);
  EXPECT_SAME_BYTES(ReadFile(data + ".damaged"), damaged);
  ::chmod(dir.File("real").c_str(), 0755);  // so that it can be removed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairInPlace,
    ::testing::Values(
        InPlaceCase{"ABindMountedFile", Where::kBindMountedFile, true},
        InPlaceCase{"AnotherUsersFileInAStickyDirectory", Where::kStickyDirectory, true},
        InPlaceCase{"ADirectoryTheUserCannotWriteReachedByALink",
                    Where::kUnwritableDirectoryThroughALink, false},
        InPlaceCase{"ABindMountedFileWithZerosBetweenRecords", Where::kBindMountedFile, true, true},
        InPlaceCase{"ADirectoryTheUserCannotWriteWithZerosBetweenRecords",
                    Where::kUnwritableDirectoryThroughALink, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Named directly, a file in a directory the user may not write is refused:
// nothing can be kept beside it.
TEST_F(CheckProgram, AFileInADirectoryTheUserCannotWriteIsNotRepaired) {
  const bool root = ::geteuid() == 0;
  const std::string damaged = Le32(2) + kA;
  WriteFile(data(), damaged);
  ASSERT_EQ(::chmod(data().c_str(), 0666), 0);
  RunOptions options;
  if (root) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    options.before_exec = [] { BecomeUser(kNobody); };
  } else {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  }
  const RunResult r =
      RunProgram(CopyForAnyone(FOLIOSET_CHECK_BINARY), {"--repair"}, dir_.path(), "", options);
  ::chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(r.errors,
            "folioset-check: FOLIOSET.dat.damaged: open: Permission denied\n"
            "folioset-check: FOLIOSET.dat: not repaired; it is unchanged\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(data()), damaged);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
}

// A file with a hole of gigabytes after three books: the check reads no
// more than 5000 records of it, and the repair keeps it by a link, neither
// reading nor copying the hole.
TEST_F(CheckProgram, ASparseFileIsCheckedAndRepairedWithoutItsHole) {
  const std::int64_t hole = std::int64_t{1} << 30;
  const std::string books = Le32(3) + kA + kB + kC;
  WriteFile(data(), books);
  ASSERT_EQ(::truncate(data().c_str(), static_cast<off_t>(books.size()) + hole), 0);
  struct stat st;
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  if (st.st_blocks * 512 > 64 * 1024 * 1024) GTEST_SKIP() << "/tmp keeps no holes";
  const ino_t inode = st.st_ino;
  const std::int64_t whole = 3 + hole / 608;
  const std::string summary = F + ": damaged: folioset loads it with 3 books; it holds " +
                              std::to_string(whole) + " whole records";
  // The hole reads as records of zero bytes: one line for them all, and
  // none of them kept.
  const RunResult r = RunCheck(dir_.path(), {});
  const std::string findings =
      F + ":1828: " + std::to_string(hole) +
      " bytes after the last record are not read: " + std::to_string(whole - 3) +
      " whole records the count leaves out, and " + std::to_string(hole % 608) +
      " bytes more; the next save drops them\n" + F +
      ":1828: 4997 records are all zero bytes, the first of them record 4, no books anyone "
      "entered; folioset-check --repair drops them\n";
  EXPECT_SAME_BYTES(r.output, findings + summary + "; folioset-check --repair keeps 3 of them\n");
  EXPECT_EQ(r.exit_status, 1);

  const RunResult repair = RunCheck(dir_.path(), {"--repair"});
  EXPECT_SAME_BYTES(repair.output, findings + summary + "\n" + F + ": repaired: 3 books kept, " +
                                       std::to_string(hole) + " bytes dropped" + kSaved + "\n");
  EXPECT_EQ(repair.exit_status, 0);
  ASSERT_EQ(::stat((data() + ".damaged").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_SAME_BYTES(ReadFile(data()), books);
  const RunResult loaded = RunScript(dir_.path(), "");
  EXPECT_SAME_BYTES(loaded.output, kLoaded + kEnd);
  EXPECT_EQ(loaded.exit_status, 0);
}

// Space set aside for a file ahead of its data (fallocate, as a download or
// a copy tool does) reads as zeros: three books then two such records and a
// part of one come back as the three books.
TEST_F(CheckProgram, APreallocatedTailIsNoBooks) {
  const std::string books = Le32(3) + kA + kB + kC;
  WriteFile(data(), books);
  const int fd = ::open(data().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const int error = ::posix_fallocate(fd, static_cast<off_t>(books.size()), 2 * 608 + 100);
  ::close(fd);
  if (error != 0) GTEST_SKIP() << "no fallocate under /tmp: " << std::strerror(error);
  const std::string findings =
      F +
      ":1828: 1316 bytes after the last record are not read: 2 whole records the count leaves "
      "out, and 100 bytes more; the next save drops them\n" +
      F +
      ":1828: 2 records are all zero bytes, the first of them record 4, no books anyone "
      "entered; folioset-check --repair drops them\n" +
      F + ": damaged: folioset loads it with 3 books; it holds 5 whole records";
  const RunResult r = RunCheck(dir_.path(), {});
  EXPECT_SAME_BYTES(r.output, findings + "; folioset-check --repair keeps 3 of them\n");
  EXPECT_EQ(r.exit_status, 1);
  const RunResult repair = RunCheck(dir_.path(), {"--repair"});
  EXPECT_SAME_BYTES(
      repair.output,
      findings + "\n" + F + ": repaired: 3 books kept, 1316 bytes dropped" + kSaved + "\n");
  EXPECT_EQ(repair.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(data()), books);
  const RunResult loaded = RunScript(dir_.path(), "");
  EXPECT_SAME_BYTES(loaded.output, kLoaded + kEnd);
}

// Where it must be copied (bound onto its name, so that the save goes in
// place), a file of three books and a hole of a gigabyte is repaired on a
// file system of a few megabytes: the copy keeps the hole.
TEST_F(CheckProgram, ASparseFileIsCopiedWithItsHoleOnASmallFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  Mount small("folioset-test", dir_.path(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  TempDir elsewhere;
  const std::string real = elsewhere.File("books.dat");
  const std::int64_t hole = std::int64_t{1} << 30;
  const std::string books = Le32(3) + kA + kB + kC;
  WriteFile(real, books);
  ASSERT_EQ(::truncate(real.c_str(), static_cast<off_t>(books.size()) + hole), 0);
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  if (st.st_blocks * 512 > 64 * 1024 * 1024) GTEST_SKIP() << "/tmp keeps no holes";
  WriteFile(data(), "");
  Mount bound(real.c_str(), data(), nullptr, MS_BIND);
  if (!bound.mounted()) GTEST_SKIP() << "cannot mount here: " << bound.error();

  const RunResult r = RunCheck(dir_.path(), {"--repair"});
  EXPECT_TRUE(EndsWith(r.output, kSaved + std::string("\n")))
      << r.output.substr(r.output.size() - 300);
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  const std::string kept = data() + ".damaged";
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(books.size()) + hole);
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
  const int fd = ::open(kept.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string start(books.size(), '\0');
  EXPECT_EQ(::read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ::close(fd);
  EXPECT_SAME_BYTES(start, books);
  // The repaired books went in place, into the file bound there: the hole
  // held none.
  EXPECT_SAME_BYTES(ReadFile(real), books);
}

TEST_F(CheckProgram, AnUnreadableFileIsStatusOne) {
  WriteFile(data(), Le32(0));
  ASSERT_EQ(::chmod(data().c_str(), 0200), 0);
  const RunResult r = RunCheckAsOwner({});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "folioset-check: FOLIOSET.dat: open: Permission denied\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(CheckProgram, UsageErrorsAreStatusTwoAndChangeNothing) {
  const std::string usage =
      "usage: folioset-check [--repair [--force]] [FILE]\n"
      "Try 'folioset-check --help' for more information.\n";
  WriteFile(data(), Le32(2) + kA);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--repair", F, "extra"}, "folioset-check: unexpected 'extra': one file at most\n" + usage},
      {{"-f", F, "extra"},
       "folioset-check: unexpected 'extra': the file is named with -f\n" + usage},
      {{"--repair", "-f", ""}, "folioset-check: -f needs a file name\n" + usage},
      {{"--repair", ""}, "folioset-check: the file name is empty\n" + usage},
      {{"--repair", "--bogus"}, "folioset-check: unrecognized option '--bogus'\n" + usage},
      {{"--repair", "-f"}, "folioset-check: option requires an argument -- 'f'\n" + usage},
      {{"--force", F}, "folioset-check: --force only goes with --repair\n" + usage},
  };
  for (const auto& c : cases) {
    const RunResult r = RunCheck(dir_.path(), c.args);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, c.err);
    EXPECT_EQ(r.exit_status, 2);
  }
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});
}

// Every line of the help fits a terminal of 80 columns, as the usage lines do.
TEST_F(CheckProgram, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = RunCheck(dir_.path(), {"--repair", help});
    EXPECT_EQ(r.output.rfind("usage: folioset-check [--repair [--force]] [FILE]\n", 0), 0u)
        << r.output;
    for (const char* option : {"\n  FILE ", "\n  -f, --file FILE ", "\n      --repair ",
                               "\n      --force ", "\n      --version "}) {
      EXPECT_NE(r.output.find(option), std::string::npos) << option;
    }
    EXPECT_LE(WidestLine(r.output), 80u) << r.output;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.exit_status, 0);
  }
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(CheckProgram, VersionGoesToStandardOutput) {
  const RunResult r = RunCheck(dir_.path(), {"--version"});
  EXPECT_EQ(r.output,
            "folioset-check (folioset) " FOLIOSET_VERSION
            "\n"
            "What is wrong with a folioset data file, and its repair; see folioset-check(1).\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exit_status, 0);
}

// The file as an operand, as -f names it; also one that begins with a dash,
// after "--".
TEST_F(CheckProgram, TheFileIsNamedAsAnOperand) {
  const std::string damaged = Le32(2) + kA;
  for (const char* name : {"old.dat", "-old.dat"}) {
    WriteFile(dir_.File(name), damaged);
    const RunResult r = RunCheck(dir_.path(), {"--repair", "--", name});
    const std::string n = name;
    EXPECT_SAME_BYTES(r.output, n + ":612: the file ends after 1 of its 2 records\n" + n +
                                    ": damaged: folioset refuses it; it holds 1 whole record\n" +
                                    n + ": repaired: 1 book kept; the damaged file is saved as " +
                                    n + ".damaged\n");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_SAME_BYTES(ReadFile(dir_.File(name)), Le32(1) + kA);
    EXPECT_SAME_BYTES(ReadFile(dir_.File(n + ".damaged")), damaged);
  }
  const RunResult sound = RunCheck(dir_.path(), {"old.dat"});
  EXPECT_EQ(sound.output, "old.dat: sound: folioset loads it with 1 book\n");
  EXPECT_EQ(sound.exit_status, 0);
  EXPECT_FALSE(Exists(data()));
}

// ---- Files that are no book list ----------------------------------------------

// What a user may name by mistake: text, whole records of it or less. The
// repair would replace it with "books" made of its lines.
const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "bin:x:2:2:bin:/bin:/usr/sbin/nologin\n"
    "sys:x:3:3:sys:/dev:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

std::string Repeated(const std::string& text, std::size_t size) {
  std::string s;
  while (s.size() < size) s += text;
  return s.substr(0, size);
}

struct Foreign {
  const char* name;
  std::string file;
  int whole;  // whole records in it
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

const Foreign kForeignFiles[] = {
    {"ShortText", kPasswd, 0},
    {"TwoLetters", "#!", 0},
    {"TextOfWholeRecords", Repeated(kPasswd, 4 + 608 * 3), 3},
    {"TextAndAByteMore", Repeated(kPasswd, 4 + 608 * 2 + 1), 2},
};

class ForeignFile : public ::testing::TestWithParam<Foreign> {
 protected:
  std::string data() const { return dir_.File(F); }
  TempDir dir_;
};

TEST_P(ForeignFile, IsSaidNotToLookLikeADataFileAndLeftAlone) {
  const Foreign& c = GetParam();
  WriteFile(data(), c.file);
  const std::string summary = F + ": damaged: folioset refuses it; it holds " +
                              std::to_string(c.whole) +
                              (c.whole == 1 ? " whole record" : " whole records") +
                              "; it does not look like a folioset data file";

  const RunResult report = RunCheck(dir_.path(), {});
  EXPECT_TRUE(
      EndsWith(report.output,
               "\n" + summary + ", so folioset-check --repair leaves it alone without --force\n"))
      << report.output;
  EXPECT_EQ(report.errors, "");
  EXPECT_EQ(report.exit_status, 1);

  const RunResult repair = RunCheck(dir_.path(), {"--repair"});
  EXPECT_TRUE(EndsWith(repair.output, "\n" + summary + "\n")) << repair.output;
  EXPECT_EQ(repair.errors,
            "folioset-check: FOLIOSET.dat: not repaired: it does not look like a folioset data "
            "file; it is unchanged; --force repairs it all the same\n");
  EXPECT_EQ(repair.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(data()), c.file);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{F});

  // Insisted on, it is repaired as any damaged file, and kept aside whole.
  const RunResult forced = RunCheck(dir_.path(), {"--repair", "--force"});
  EXPECT_EQ(forced.errors, "");
  EXPECT_EQ(forced.exit_status, 0);
  EXPECT_TRUE(EndsWith(forced.output, "; the damaged file is saved as FOLIOSET.dat.damaged\n"))
      << forced.output;
  EXPECT_EQ(ReadFile(data()).size(), 4u + 608u * static_cast<unsigned>(c.whole));
  EXPECT_SAME_BYTES(ReadFile(data() + ".damaged"), c.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignFile, ::testing::ValuesIn(kForeignFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset::testing
