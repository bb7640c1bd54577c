// import --only-new: two versions of one list (the data file and another
// program's version kept beside it) merged without a book doubled or lost,
// at any size up to the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// `books` numbered from 1 in order, as a saved list holds them.
std::vector<B> Renumbered(std::vector<B> books) {
  for (std::size_t i = 0; i < books.size(); ++i)
    books[i].number = static_cast<std::uint32_t>(i + 1);
  return books;
}

std::vector<B> Join(std::vector<B> a, const std::vector<B>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `n` books unlike those of Numbered().
std::vector<B> Others(int n) {
  std::vector<B> books;
  for (int i = 1; i <= n; ++i) {
    books.push_back({0, "Other " + std::to_string(i), "Someone", "", "", 2000, 1,
                     static_cast<std::uint32_t>(i)});
  }
  return books;
}

class OnlyNewTest : public ::testing::Test {
 protected:
  // The other version exported and piped into the import, as a shell runs
  // them.
  RunResult Merge(const std::string& other) {
    const std::string csv = CsvProgramPath();
    return RunProgram("/bin/sh",
                      {"-c", "\"$0\" export -f \"$1\" | \"$0\" import --only-new", csv, other},
                      dir_.path(), "");
  }

  TempDir dir_;
};

// The note's case: the list and another version that shares most books.
// Each book of either is in the result once, in the list's order, the other
// version's own books after them.
TEST_F(OnlyNewTest, MergesTwoVersionsWithoutDoublingAtAnySize) {
  const B x = {1, "X", "a", "p", "g", 1, 2, 3};
  B x_pages = x;
  x_pages.pages = 4;  // equal but for one field: another book
  const B dune = {1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412};
  B dune_again = dune;
  dune_again.number = 2;
  const B emma = {3, "Emma", "Jane Austen", "Murray", "Novel", 1815, 1, 474};
  struct Case {
    const char* what;
    std::vector<B> list;
    std::vector<B> other;
    std::vector<B> result;
    std::string summary;
  } cases[] = {
      {"shared books and new ones", Numbered(3), Join(Numbered(3), Others(2)),
       Join(Numbered(3), Others(2)),
       "added 2 books from <stdin> (3 already in FOLIOSET.dat skipped)"},
      {"another order", Numbered(3), Join(Others(1), {Numbered(3)[2], Numbered(3)[0]}),
       Join(Numbered(3), Others(1)),
       "added 1 book from <stdin> (2 already in FOLIOSET.dat skipped)"},
      {"a book twice there, once here",
       {x},
       {x, x, x_pages},
       {x, x, x_pages},
       "added 2 books from <stdin> (1 already in FOLIOSET.dat skipped)"},
      // Its own export: every book it holds twice is skipped twice.
      {"the list itself, a book in it twice",
       {dune, dune_again, emma},
       {dune, dune_again, emma},
       {dune, dune_again, emma},
       "added 0 books from <stdin> (3 already in FOLIOSET.dat skipped); FOLIOSET.dat is "
       "unchanged, with 3 books\n"},
      {"more than half the limit", Numbered(3000), Join(Numbered(3000), Others(10)),
       Join(Numbered(3000), Others(10)),
       "added 10 books from <stdin> (3000 already in FOLIOSET.dat skipped)"},
      {"new books that just fill the list", Numbered(4998), Join(Numbered(4998), Others(2)),
       Join(Numbered(4998), Others(2)),
       "added 2 books from <stdin> (4998 already in FOLIOSET.dat skipped)"},
      {"a full list, nothing new", Numbered(5000), Numbered(5000), Numbered(5000),
       "added 0 books from <stdin> (5000 already in FOLIOSET.dat skipped); FOLIOSET.dat is "
       "unchanged, with 5000 books\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.File("FOLIOSET.dat"), File(c.list));
    WriteFile(dir_.File("other.dat"), File(Renumbered(c.other)));
    const RunResult run = Merge("other.dat");
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    const std::vector<B> result = Renumbered(c.result);
    const std::string end = c.summary.back() == '\n'
                                ? ""
                                : "; FOLIOSET.dat now holds " + std::to_string(result.size()) +
                                      (result.size() == 1 ? " book\n" : " books\n");
    EXPECT_EQ(run.errors, "folioset-csv: " + c.summary + end);
    EXPECT_SAME_BYTES(ReadFile(dir_.File("FOLIOSET.dat")), File(result));
  }
}

// New books that do not all fit, by many or by one: none is added, and the
// list is as it was.
TEST_F(OnlyNewTest, RefusesWhatWouldNotFitAndChangesNothing) {
  struct Case {
    int held, shared, others, room;
  } cases[] = {{4999, 4997, 3, 1}, {4998, 4997, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.others) + " new");
    WriteFile(dir_.File("FOLIOSET.dat"), File(Numbered(c.held)));
    WriteFile(dir_.File("other.dat"), File(Renumbered(Join(Numbered(c.shared), Others(c.others)))));
    const RunResult run = Merge("other.dat");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "folioset-csv: <stdin>: " + std::to_string(c.others) +
                              " books not in FOLIOSET.dat, which has room for " +
                              std::to_string(c.room) +
                              " more; nothing imported, FOLIOSET.dat is unchanged\n");
    EXPECT_SAME_BYTES(ReadFile(dir_.File("FOLIOSET.dat")), File(Numbered(c.held)));
  }

  const RunResult both = RunCsv(dir_.path(), {"import", "--only-new", "--replace"});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_EQ(
      both.errors.rfind("folioset-csv: --replace and --only-new cannot be used together\n", 0), 0u)
      << both.errors;
}

}  // namespace
}  // namespace folioset::testing
