// A save that goes in place, under faults of the real file system: no
// fallocate and a file size limit, a kill at every write, a full disk of
// each kind. Every book of the old list and the new one must survive
// somewhere, none made up, and the outcome must say whether the file may be
// torn. (The write order itself is tested in in_place_test.cc.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogue.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "storage/check_file.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"
#include "words/step_words.h"

namespace folioset {
namespace {

using testing::FaultyFiles;
using testing::ListDir;
using testing::NewTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Saves as SaveBooks does, and returns what the save did.
ReplaceOutcome SaveFacts(const BookTable& table, FileOps& files, const std::string& path,
                         FileStatus& status) {
  ReplaceOutcome done;
  status = SaveBooks(table, files, path.c_str(), &done);
  return done;
}

// While it lives, no file of this process may grow past `bytes`, and a write
// that would fails with EFBIG, as on a disk with no more room.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const struct rlimit limit = {std::min(bytes, saved_.rlim_max), saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    std::signal(SIGXFSZ, handler_);
    ::setrlimit(RLIMIT_FSIZE, &saved_);
  }

 private:
  struct rlimit saved_;
  void (*handler_)(int);
};

// A file system without fallocate (EOPNOTSUPP), as many FUSE and network
// file systems are, in a directory that takes no new file: the save goes in
// place, and writing the records past the old end first is what makes room
// before an old byte changes, so a full disk cannot tear the file.
TEST(WithoutFallocate, RoomIsStillMadeBeforeASaveInPlaceChangesAByte) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  // Six books fill most of a page; a seventh needs another.
  auto old_table = NewTable();
  testing::AddNumbered(*old_table, 6);
  ASSERT_EQ(SaveBooks(*old_table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  auto table = NewTable();
  testing::AddNumbered(*table, 7);
  ASSERT_EQ(SaveBooks(*table, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string fresh = ReadFile(path);
  const struct {
    const char* name;
    rlim_t room;  // bytes the file may grow to; 0 for no limit
    FileStatus status;
  } cases[] = {{"NoRoomAtAll", old.size(), FileStatus::kWriteDataError},
               {"RoomForPartOfIt", 4096, FileStatus::kWriteDataError},
               {"RoomForAllOfIt", 0, FileStatus::kSaved}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, old);
    FaultyFiles files;
    files.fs().fallocate = false;
    files.fs().new_file_error = EACCES;
    FileStatus status;
    ReplaceOutcome done;
    if (c.room > 0) {
      const FileSizeLimit limit(c.room);
      done = SaveFacts(*table, files, path, status);
    } else {
      done = SaveFacts(*table, files, path, status);
    }
    EXPECT_EQ(status, c.status) << FailureLine(done.failure);
    EXPECT_NE(done.in_place, InPlaceCause::kNone);
    if (c.status == FileStatus::kSaved) {
      EXPECT_SAME_BYTES(ReadFile(path), fresh);
    } else {
      EXPECT_SAME_BYTES(ReadFile(path), old);
      EXPECT_EQ(FailureLine(done.failure), path + ": write: File too large");
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
  }
}

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

// ---- A save in place killed at each of its writes ----

struct Killed {};

// The real file operations in a directory that takes no new file, so that
// every save goes in place; the `kill_at`-th call that changes a file (from
// 1) never lands: the process is taken to have died just before it. The
// descriptors it left open are closed afterwards (CloseLeft).
void KillAtWrite(FaultyFiles& files, int kill_at, bool fallocate) {
  files.fs().create_error = EACCES;
  files.fs().fallocate = fallocate;
  auto changes = std::make_shared<int>(0);
  for (const char* op : {"write", "pwrite", "ftruncate", "fallocate"}) {
    files.Before(op, [changes, kill_at]() -> int {
      if (++*changes == kill_at) throw Killed{};
      return 0;
    });
  }
}

// A book as someone entered it: its texts and numbers, whatever place it
// has now.
std::string Entered(const Book& b) {
  Book copy = b;
  copy.number = 0;
  return std::string(reinterpret_cast<const char*>(&copy), sizeof copy);
}

bool SameBooks(const BookTable& a, const BookTable& b) {
  return a.Count() == b.Count() &&
         std::memcmp(a.Data(), b.Data(), sizeof(Book) * static_cast<std::size_t>(a.Count())) == 0;
}

struct Change {
  const char* name;
  int books;                               // in the old file
  std::function<void(BookTable&)> change;  // what the run did before it saved
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class KilledInPlace : public ::testing::TestWithParam<Change> {};

// The old list and the new one of a change, every book entered in either
// (the old ones first), and those of the new list the old one holds too.
struct BothLists {
  explicit BothLists(const Change& c) : old_books(NewTable()), new_books(NewTable()) {
    testing::AddNumbered(*old_books, c.books);
    testing::AddNumbered(*new_books, c.books);
    c.change(*new_books);
    for (const BookTable* t : {old_books.get(), new_books.get()}) {
      for (int p = 1; p <= t->Count(); ++p) entered.push_back(Entered(t->At(p)));
    }
    for (int p = 1; p <= new_books->Count(); ++p) {
      const std::string book = Entered(new_books->At(p));
      if (std::count(entered.begin(), entered.begin() + old_books->Count(), book) > 0) {
        in_both.push_back(book);
      }
    }
  }
  std::unique_ptr<BookTable> old_books, new_books;
  std::vector<std::string> entered, in_both;
};

// Killed at any write, a save in place leaves the old file, the new one, or
// one that folioset refuses and folioset-check --repair turns into books
// someone entered: none blank, and none lost that both saves hold. A book
// may be there twice, anywhere, where the kill came between the write of its
// new place and that of its old one (or after a ring of moves was broken
// through the spare place past the end): a book doubled can be deleted, and
// the check names it; a book lost cannot be typed back.
TEST_P(KilledInPlace, LosesNoBookAndMakesNoneUp) {
  const Change& c = GetParam();
  const BothLists lists(c);
  const auto& [old_books, new_books, entered, in_both] = lists;

  int kills = 0, reordered_twice = 0;
  for (const bool fallocate : {true, false}) {
    SCOPED_TRACE(fallocate ? "with fallocate" : "without fallocate");
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at change " + std::to_string(n));
      TempDir dir;
      const std::string path = dir.File(kDataFileName);
      ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
      FaultyFiles files;
      KillAtWrite(files, n, fallocate);
      ReplaceOutcome saved;
      bool killed = false;
      try {
        FileStatus status;
        saved = SaveFacts(*new_books, files, path, status);
        EXPECT_EQ(status, FileStatus::kSaved);
      } catch (const Killed&) {
        killed = true;
      }
      files.CloseLeft();
      if (!killed) {
        // Past the last write: the save went in place and is whole.
        EXPECT_NE(saved.in_place, InPlaceCause::kNone);
        auto loaded = NewTable();
        ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
        EXPECT_TRUE(SameBooks(*loaded, *new_books));
        FileCheck check;
        ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
        EXPECT_TRUE(check.Sound()) << check.size << " bytes";
        break;
      }
      auto loaded = NewTable();
      const FileStatus status = LoadBooks(*loaded, PosixFileOps(), path.c_str());
      FileCheck check;
      ASSERT_TRUE(CheckBooks(PosixFileOps(), path.c_str(), check));
      if (status == FileStatus::kLoaded) {
        const bool is_new = SameBooks(*loaded, *new_books);
        EXPECT_TRUE(SameBooks(*loaded, *old_books) || is_new)
            << "folioset loads " << loaded->Count() << " books that are neither save";
        // Nothing after them either, that a repair could take for books;
        // only the shortening, the last step, may be all that is missing.
        // (After a delete, the record left over at the end holds the book
        // before it: only a note; after a reordering, the spare copy past
        // both ends holds one of the books.)
        std::vector<Finding> damage;
        std::copy_if(check.findings.begin(), check.findings.end(), std::back_inserter(damage),
                     [](const Finding& f) { return !f.IsNote(); });
        const bool only_longer =
            is_new && damage.size() == 1 && damage[0].kind == Finding::kBytesAfterRecords &&
            damage[0].records * static_cast<std::int64_t>(sizeof(Book)) == damage[0].bytes &&
            check.size <= 4 + static_cast<std::int64_t>(sizeof(Book)) *
                                  (std::max(old_books->Count(), new_books->Count()) + 1);
        EXPECT_TRUE(check.Sound() || only_longer) << check.size << " bytes";
        continue;
      }
      EXPECT_FALSE(check.Sound()) << "a file folioset refuses is called sound";
      auto repaired = NewTable();
      Repair done;
      ASSERT_TRUE(RepairBooks(*repaired, PosixFileOps(), path.c_str(), done));
      std::vector<std::string> seen;
      bool next_to = false;
      std::int64_t apart = 0;
      for (int p = 1; p <= repaired->Count(); ++p) {
        const std::string book = Entered(repaired->At(p));
        EXPECT_NE(std::find(entered.begin(), entered.end(), book), entered.end())
            << "book " << p << " (\"" << repaired->At(p).title << "\") is no book someone entered";
        if (!seen.empty() && seen.back() == book) {
          next_to = true;
        } else if (std::find(seen.begin(), seen.end(), book) != seen.end()) {
          ++apart;
        }
        seen.push_back(book);
      }
      // A book kept twice is named in the report, wherever it is, so the
      // user knows which to delete.
      const auto doubled = [&](bool far) {
        return std::count_if(check.findings.begin(), check.findings.end(), [&](const Finding& f) {
          return f.kind == Finding::kDoubledBook && (f.same_as != 0) == far;
        });
      };
      if (next_to) {
        EXPECT_GT(doubled(false), 0) << "a book kept twice is not named";
      }
      EXPECT_GE(doubled(true), apart) << "a book kept twice apart is not named";
      reordered_twice += apart > 0 || next_to;
      ++kills;
      for (const std::string& book : in_both) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), book), seen.end())
            << "\"" << reinterpret_cast<const Book*>(book.data())->title
            << "\", in both saves, is lost";
      }
    }
    EXPECT_GT(n, 2) << "the save was never cut short";
  }
  std::printf("%s: %d kills left a file to repair, %d of them with a book twice\n", c.name, kills,
              reordered_twice);
}

// A write cut short inside itself, as a disk that fills up, an I/O error or
// a kill with a signal pending leaves it: whatever bytes of one write land,
// from its start, a repair finds every book both saves hold. A run of
// records written as one write must so be one whose records may land in the
// order of their addresses.
TEST_P(KilledInPlace, AWriteCutShortInsideItselfLosesNoBook) {
  const BothLists lists(GetParam());
  const auto& [old_books, new_books, entered, in_both] = lists;
  const long most =
      4 + static_cast<long>(sizeof(Book)) * (std::max(old_books->Count(), new_books->Count()) + 2);
  // A quarter of a record at a time: each cut falls inside some record.
  for (long room = 0; room < most; room += static_cast<long>(sizeof(Book)) / 4) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    TempDir dir;
    const std::string path = dir.File(kDataFileName);
    ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
    FaultyFiles files;
    files.fs().create_error = EACCES;
    files.fs().room = room;
    FileStatus status;
    SaveFacts(*new_books, files, path, status);
    files.CloseLeft();
    if (status == FileStatus::kSaved) break;
    std::vector<std::string> seen;
    auto loaded = NewTable();
    if (LoadBooks(*loaded, PosixFileOps(), path.c_str()) == FileStatus::kLoaded) {
      for (int p = 1; p <= loaded->Count(); ++p) seen.push_back(Entered(loaded->At(p)));
    } else {
      auto repaired = NewTable();
      Repair done;
      ASSERT_TRUE(RepairBooks(*repaired, PosixFileOps(), path.c_str(), done));
      for (int p = 1; p <= repaired->Count(); ++p) seen.push_back(Entered(repaired->At(p)));
    }
    for (const std::string& book : in_both) {
      ASSERT_NE(std::find(seen.begin(), seen.end(), book), seen.end())
          << "\"" << reinterpret_cast<const Book*>(book.data())->title
          << "\", in both saves, is lost";
    }
  }
}

// The table's books in the order `order` puts them in, numbered anew.
void Reorder(BookTable& t, const std::function<void(std::vector<Book>&)>& order) {
  std::vector<Book> books(t.Data(), t.Data() + t.Count());
  order(books);
  while (t.Count() > 0) t.Remove(1);
  for (const Book& b : books) {
    t.FreeSlots()[0] = b;
    t.Append(1);
  }
}

void ByTitle(std::vector<Book>& books) {
  std::stable_sort(books.begin(), books.end(),
                   [](const Book& a, const Book& b) { return std::strcmp(a.title, b.title) < 0; });
}

// Enough books that the records take several writes.
constexpr int kMany = 150;

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledInPlace,
    ::testing::Values(
        Change{"AnAddedBook", kMany, [](BookTable& t) { testing::AddNumbered(t, 1); }},
        Change{"ManyAddedBooks", 10, [](BookTable& t) { testing::AddNumbered(t, kMany); }},
        Change{"AddedToAnEmptyFile", 0, [](BookTable& t) { testing::AddNumbered(t, 3); }},
        Change{"TheFirstBookDeleted", kMany, [](BookTable& t) { t.Remove(1); }},
        Change{"AMiddleBookDeleted", kMany, [](BookTable& t) { t.Remove(kMany / 2); }},
        Change{"TheLastBookDeleted", kMany, [](BookTable& t) { t.Remove(kMany); }},
        Change{"TheOnlyBookDeleted", 1, [](BookTable& t) { t.Remove(1); }},
        Change{"ABookDeletedAndTwoAdded", kMany,
               [](BookTable& t) {
                 t.Remove(2);
                 for (const char* title : {"Added 1", "Added 2"}) {
                   t.FreeSlots()[0] = testing::MakeBook(0, title);
                   t.Append(1);
                 }
               }},
        // As another program's save may stand to this one's: every book
        // moves up a place.
        Change{"ABookBeforeTheFirst", kMany,
               [](BookTable& t) {
                 std::vector<Book> books(t.Data(), t.Data() + t.Count());
                 while (t.Count() > 0) t.Remove(1);
                 t.FreeSlots()[0] = testing::MakeBook(0, "First");
                 t.Append(1);
                 for (const Book& b : books) {
                   t.FreeSlots()[0] = b;
                   t.Append(1);
                 }
               }},
        Change{"ABookEdited", kMany,
               [](BookTable& t) { std::strcpy(t.At(kMany - 1).title, "Edited"); }},
        Change{"TwoBooksSwapped", kMany,
               [](BookTable& t) {
                 Reorder(t, [](std::vector<Book>& b) { std::swap(b[3], b[kMany - 4]); });
               }},
        Change{"Reversed", 60,
               [](BookTable& t) {
                 Reorder(t, [](std::vector<Book>& b) { std::reverse(b.begin(), b.end()); });
               }},
        Change{"SortedByTitle", kMany, [](BookTable& t) { Reorder(t, ByTitle); }},
        // A spreadsheet session: two deleted, one edited, three added, and
        // the whole sorted by title.
        Change{"ASpreadsheetSession", 120,
               [](BookTable& t) {
                 t.Remove(90);
                 t.Remove(7);
                 std::strcpy(t.At(50).title, "Book 50, second edition");
                 for (const char* title : {"Added 1", "Added 2", "Added 3"}) {
                   t.FreeSlots()[0] = testing::MakeBook(0, title);
                   t.Append(1);
                 }
                 Reorder(t, ByTitle);
               }},
        Change{"EveryBookReplacedByFewer", kMany,
               [](BookTable& t) {
                 while (t.Count() > 0) t.Remove(1);
                 for (int i = 0; i < kMany / 3; ++i) {
                   t.FreeSlots()[0] = testing::MakeBook(0, "New " + std::to_string(i));
                   t.Append(1);
                 }
               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

struct NoRoomCase {
  const char* name;
  int old_books, new_books;
  FileStatus status;
};

void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.name; }

class InPlaceWithoutFallocate : public ::testing::TestWithParam<NoRoomCase> {};

// A save that needs more room fails with the old file byte for byte, as it
// would with fallocate; one that needs none succeeds.
TEST_P(InPlaceWithoutFallocate, FailsBeforeAByteChangesWhereItNeedsRoom) {
  const NoRoomCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto old_books = NewTable();
  testing::AddNumbered(*old_books, c.old_books);
  ASSERT_EQ(SaveBooks(*old_books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  auto new_books = NewTable();
  testing::AddNumbered(*new_books, c.new_books);
  if (c.new_books > 0) std::strcpy(new_books->At(1).title, "Changed");
  // A full file system without fallocate (FUSE, NFSv3), under a directory
  // that takes no new file: every block the file has may be written again,
  // none past its end.
  FaultyFiles files;
  files.fs().access_error = EACCES;
  files.fs().fallocate = false;
  files.fs().grows = false;
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*new_books, files, path, status);
  EXPECT_EQ(status, c.status);
  EXPECT_NE(done.in_place, InPlaceCause::kNone);
  auto loaded = NewTable();
  if (c.status == FileStatus::kSaved) {
    ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
    EXPECT_EQ(loaded->Count(), c.new_books);
  } else {
    EXPECT_EQ(FailureLine(done.failure), path + ": write: No space left on device");
    EXPECT_SAME_BYTES(ReadFile(path), old);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kDataFileName});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceWithoutFallocate,
    ::testing::Values(NoRoomCase{"OneBookMore", 3, 4, FileStatus::kWriteDataError},
                      NoRoomCase{"ManyBooksMore", 3, 200, FileStatus::kWriteDataError},
                      NoRoomCase{"TheSameNumber", 3, 3, FileStatus::kSaved},
                      NoRoomCase{"OneBookFewer", 3, 2, FileStatus::kSaved},
                      NoRoomCase{"None", 3, 0, FileStatus::kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset

namespace folioset {
namespace {

struct OutOfRoomCase {
  const char* name;
  std::size_t landing;  // bytes of the first write that land
  bool torn;            // whether the outcome may say the file may be torn
};

void PrintTo(const OutOfRoomCase& c, std::ostream* os) { *os << c.name; }

class InPlaceOutOfRoom : public ::testing::TestWithParam<OutOfRoomCase> {};

// A write that changed nothing is not called a tear, even where the old
// count cannot be written back either; one that changed a byte is.
TEST_P(InPlaceOutOfRoom, SaysTornOnlyWhereAByteChanged) {
  const OutOfRoomCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 3);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  const std::string old = ReadFile(path);
  std::strcpy(books->At(2).title, "Changed");
  // A full file system under a directory that takes no new file: the first
  // write lands `landing` bytes before the disk is full; then every write
  // fails, and so does a cut, which zeroes the rest of its block (btrfs).
  FaultyFiles files;
  files.fs().access_error = EACCES;
  files.fs().room = static_cast<long>(c.landing);
  files.fs().zeroing_cut = true;
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*books, files, path, status);
  EXPECT_EQ(status, FileStatus::kWriteCountError);
  EXPECT_EQ(done.failure.file, path);
  EXPECT_EQ(done.failure.step, Step::kWrite);
  EXPECT_EQ(done.failure.error, ENOSPC);
  EXPECT_EQ(done.torn, c.torn);
  if (!c.torn) {
    EXPECT_SAME_BYTES(ReadFile(path), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceOutOfRoom,
                         ::testing::Values(OutOfRoomCase{"NoByteLands", 0, false},
                                           OutOfRoomCase{"TwoBytesLand", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A delete saved in place on a full btrfs: the cut to the shorter length
// fails and zeroes the end of the file. The cut comes after every record and
// the true count are written, so the zeros fall on no book's only copy.
TEST(InPlaceOutOfRoom, AFailingCutZeroesNoBook) {
  TempDir dir;
  const std::string path = dir.File(kDataFileName);
  auto books = NewTable();
  testing::AddNumbered(*books, 20);
  ASSERT_EQ(SaveBooks(*books, PosixFileOps(), path.c_str()), FileStatus::kSaved);
  books->Remove(1);
  // Every write lands; only the cut fails.
  FaultyFiles files;
  files.fs().access_error = EACCES;
  files.fs().zeroing_cut = true;
  files.Fail("ftruncate", ENOSPC);
  FileStatus status;
  const ReplaceOutcome done = SaveFacts(*books, files, path, status);
  EXPECT_NE(status, FileStatus::kSaved);
  EXPECT_EQ(done.failure.step, Step::kFtruncate);
  EXPECT_EQ(done.failure.error, ENOSPC);
  auto loaded = NewTable();
  ASSERT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
  EXPECT_TRUE(SameBooks(*loaded, *books)) << loaded->Count() << " books";
}

}  // namespace
}  // namespace folioset
