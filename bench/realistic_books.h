// Books that look like a real collection: varied titles, a few hundred
// authors, a few dozen publishers and genres, so that searches hit some books
// and not others. The same seed gives the same books on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "books/book_table.h"

namespace folioset::bench {

struct TextBook {
  std::string title, author, publisher, genre;
  std::uint32_t copyright = 0, edition = 0, pages = 0;
};

// `n` books, deterministic for a given `seed`.
std::vector<TextBook> RealisticBooks(int n, std::uint64_t seed = 1);

// Appends the books to the table, numbered by position as if typed in.
// REQUIRES: books.size() <= kMaxBooks - table.Count().
void AppendTo(BookTable& table, const std::vector<TextBook>& books);

}  // namespace folioset::bench
