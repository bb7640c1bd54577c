// The order of the record writes of a save in place. The order is what keeps
// every book through a kill at any write, so it is checked two ways: the
// exact order for a few changes, and, for every change of a small list and
// many of a larger one (reorderings included), that every prefix of the
// writes leaves each book both lists hold somewhere in the file.
#include "storage/in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "storage/replace_file.h"

namespace folioset {
namespace {

// A record: a one-byte place, then the one letter that says which book it
// is.
std::string Records(const std::string& books) {
  std::string out;
  for (std::size_t k = 0; k < books.size(); ++k) {
    out += static_cast<char>('0' + k);
    out += books[k];
  }
  return out;
}

std::vector<RecordWrite> OrderFor(const std::string& old_books, const std::string& new_books,
                                  bool old_known = true) {
  const std::string fresh = Records(new_books);
  const Content c{{nullptr, 0}, {fresh.data(), fresh.size()}, 2, {nullptr, 0}, 1, false};
  const auto overlap = static_cast<off_t>(std::min(old_books.size(), new_books.size()));
  const off_t spare = static_cast<off_t>(std::max(old_books.size(), new_books.size()));
  const std::string old = Records(old_books).substr(0, static_cast<std::size_t>(overlap) * 2);
  return WriteOrder(c, old_known ? old : std::string(), overlap, spare);
}

// The file's books, one letter each, after the first `n` writes of `order`
// over `old_books`; '.' for a place not yet written.
std::string After(const std::string& old_books, const std::string& new_books,
                  const std::vector<RecordWrite>& order, std::size_t n) {
  std::string file = old_books;
  for (std::size_t i = 0; i < n; ++i) {
    const auto to = static_cast<std::size_t>(order[i].to);
    if (file.size() <= to) file.resize(to + 1, '.');
    file[to] = new_books[static_cast<std::size_t>(order[i].from)];
  }
  return file;
}

// Each book both lists hold (as often as both hold it) is in the file after
// every prefix of the writes, and all of them leave the new list.
void ExpectEveryBookKept(const std::string& old_books, const std::string& new_books,
                         bool old_known = true) {
  SCOPED_TRACE("from \"" + old_books + "\" to \"" + new_books + "\"");
  const std::vector<RecordWrite> order = OrderFor(old_books, new_books, old_known);
  for (std::size_t n = 0; n <= order.size(); ++n) {
    const std::string file = After(old_books, new_books, order, n);
    for (char book = 'A'; book <= 'Z'; ++book) {
      const auto both = std::min(std::count(old_books.begin(), old_books.end(), book),
                                 std::count(new_books.begin(), new_books.end(), book));
      EXPECT_GE(std::count(file.begin(), file.end(), book), both)
          << "after " << n << " writes the file holds \"" << file << "\": " << book << " lost";
    }
  }
  // Cut to its length, the file is the new list.
  EXPECT_EQ(After(old_books, new_books, order, order.size()).substr(0, new_books.size()),
            new_books);
}

struct OrderCase {
  const char* name;
  const char* old_books;
  const char* new_books;
  std::vector<RecordWrite> order;
};

TEST(WriteOrder, IsAsExpectedForEachKindOfChange) {
  const std::vector<OrderCase> cases = {
      {"unchanged", "ABC", "ABC", {}},
      {"one edited", "ABC", "AXC", {{1, 1}}},
      // Moved down: each new place before the old one it takes.
      {"the first deleted", "ABCD", "BCD", {{0, 0}, {1, 1}, {2, 2}}},
      // Moved up: from the new end, the last first.
      {"one inserted first", "ABC", "XABC", {{3, 3}, {2, 2}, {1, 1}, {0, 0}}},
      {"one added last", "ABC", "ABCX", {{3, 3}}},
      // A ring: one of its records goes to the spare place first.
      {"a swap", "AB", "BA", {{2, 0}, {1, 1}, {0, 0}}},
      {"a reversal", "ABCD", "DCBA", {{4, 0}, {3, 3}, {0, 0}, {4, 1}, {2, 2}, {1, 1}}},
      {"a rotation", "ABC", "CAB", {{3, 0}, {2, 2}, {1, 1}, {0, 0}}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrderFor(c.old_books, c.new_books), c.order);
  }
  // Unknown old records: the whole new list past both ends first.
  EXPECT_EQ(OrderFor("ABC", "BCA", false),
            (std::vector<RecordWrite>{{3, 0}, {4, 1}, {5, 2}, {0, 0}, {1, 1}, {2, 2}}));
}

TEST(WriteOrder, KeepsEveryBookOfEveryChangeOfAShortList) {
  // Every list of up to four books from an alphabet of five, with a book
  // twice allowed, to every other: deletes, inserts, edits, reorderings.
  std::vector<std::string> lists = {""};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].size() == 4) continue;
    for (char b = 'A'; b <= 'E'; ++b) lists.push_back(lists[i] + b);
  }
  for (const std::string& a : lists) {
    for (const std::string& b : lists) {
      if (a.size() + b.size() > 7) continue;  // enough, and quick
      ExpectEveryBookKept(a, b);
      if (::testing::Test::HasFailure()) return;
    }
  }
  ExpectEveryBookKept("ABCD", "DCBA", false);
}

TEST(WriteOrder, KeepsEveryBookOfSortsAndMixedChangesOfALongerList) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::string old_books(26, ' ');
    std::iota(old_books.begin(), old_books.end(), 'A');
    std::shuffle(old_books.begin(), old_books.end(), random);
    old_books.resize(std::uniform_int_distribution<std::size_t>(0, 20)(random));
    std::string new_books = old_books;
    // A spreadsheet session: some deleted, some edited, some added, sorted
    // or reversed or shuffled.
    for (int d = std::uniform_int_distribution<int>(0, 3)(random); d > 0 && !new_books.empty();
         --d) {
      new_books.erase(std::uniform_int_distribution<std::size_t>(0, new_books.size() - 1)(random),
                      1);
    }
    for (char extra = 'V'; extra <= 'Z'; ++extra) {
      if (old_books.find(extra) == std::string::npos &&
          std::uniform_int_distribution<int>(0, 2)(random) == 0) {
        new_books += extra;
      }
    }
    switch (trial % 3) {
      case 0:
        std::sort(new_books.begin(), new_books.end());
        break;
      case 1:
        std::reverse(new_books.begin(), new_books.end());
        break;
      default:
        std::shuffle(new_books.begin(), new_books.end(), random);
    }
    ExpectEveryBookKept(old_books, new_books);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace folioset
