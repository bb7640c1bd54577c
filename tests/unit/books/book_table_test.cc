/*
 * Checks how a book table numbers, holds and removes books, reading it back by position from 1. A
 * book written to the free slots joins the table only once Append counts it. Append numbers a book
 * by its position, while Remove takes one off the stored number of each later book.
 */
#include "books/book_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_books.h"

namespace folioset {
namespace {

using testing::AddNumbered;
using testing::AddStored;
using testing::MakeBook;
using testing::NewTable;

TEST(BookTable, AppendNumbersByPositionUpToFull) {
  auto t = NewTable();
  AddNumbered(*t, 4999);
  // After 4999 books one place is left; Append replaces the 77 with the position, 5000.
  t->FreeSlots()[0] = MakeBook(77, "Last");
  t->Append(1);
  EXPECT_EQ(t->Count(), 5000);
  EXPECT_EQ(t->At(5000).number, 5000u);
  EXPECT_STREQ(t->At(5000).title, "Last");
}

TEST(BookTable, FreeSlotsAreOutsideTheTable) {
  auto t = NewTable();
  AddNumbered(*t, 2);
  t->FreeSlots()[0] = MakeBook(0, "Pending");
  EXPECT_EQ(t->Count(), 2);
  EXPECT_STREQ(t->At(2).title, "Book 2");
}

struct RemoveCase {
  std::vector<std::uint32_t> stored;  // numbers before
  int position;
  std::vector<std::uint32_t> numbers;  // numbers after
  std::vector<std::string> titles;     // titles after
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
  *os << c.stored.size() << " books, remove " << c.position;
}

class BookTableRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(BookTableRemove, LaterBooksMoveDownAndCountDown) {
  const RemoveCase& c = GetParam();
  auto t = NewTable();
  for (std::size_t i = 0; i < c.stored.size(); ++i) {
    // The title records the original place, so the titles left show which book went, whatever the
    // numbers say.
    AddStored(*t, MakeBook(c.stored[i], "T" + std::to_string(i + 1), "A", "P", "G", 1999, 2, 300));
  }
  t->Remove(c.position);
  // Stops here on a wrong count, since the loop indexes the expected vectors by position.
  ASSERT_EQ(t->Count(), static_cast<int>(c.numbers.size()));
  for (int p = 1; p <= t->Count(); ++p) {
    const Book& b = t->At(p);
    EXPECT_EQ(b.number, c.numbers[p - 1]) << "position " << p;
    EXPECT_EQ(b.title, c.titles[p - 1]) << "position " << p;
    EXPECT_STREQ(b.author, "A");
    EXPECT_EQ(b.copyright, 1999u);
    EXPECT_EQ(b.pages, 300u);
  }
}

// In the last case, removing position 2 leaves 10 alone, turns 30 into 29 and wraps 0 to
// 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookTableRemove,
    ::testing::Values(RemoveCase{{1, 2, 3}, 2, {1, 2}, {"T1", "T3"}},
                      RemoveCase{{1, 2, 3}, 1, {1, 2}, {"T2", "T3"}},
                      RemoveCase{{1, 2, 3}, 3, {1, 2}, {"T1", "T2"}}, RemoveCase{{1}, 1, {}, {}},
                      // Stored numbers that were never positions still count down by one.
                      RemoveCase{{10, 20, 30, 0}, 2, {10, 29, 4294967295u}, {"T1", "T3", "T4"}}));

TEST(BookTable, AfterRemovingTheOnlyBookTheNextIsNumberOne) {
  auto t = NewTable();
  AddNumbered(*t, 1);
  t->Remove(1);
  AddNumbered(*t, 1);
  EXPECT_EQ(t->Count(), 1);
  EXPECT_EQ(t->At(1).number, 1u);
}

}  // namespace
}  // namespace folioset
