// The ordered table of books. A book's position, counted from 1, is the number
// the user types to edit or delete it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "books/book.h"

namespace folioset {

inline constexpr int kMaxBooks = 5000;

class BookTable {
 public:
  // Number of books, 0 to kMaxBooks.
  int Count() const { return count_; }

  // REQUIRES: 1 <= p <= Count().
  Book& At(int p) { return books_[p - 1]; }
  const Book& At(int p) const { return books_[p - 1]; }

  // The books in table order, Count() of them, contiguous.
  const Book* Data() const { return books_; }

  // Storage right after the last book, with room for kMaxBooks - Count()
  // records. Writing there leaves the table as it is until Append or
  // AppendStored takes the records in, so a half-finished batch never shows.
  Book* FreeSlots() { return books_ + count_; }

  // The first n free slots join the table; each gets its position as number.
  // REQUIRES: 0 <= n <= kMaxBooks - Count().
  void Append(int n);

  // The first n free slots join the table with the numbers they hold, as read
  // from the data file. REQUIRES: 0 <= n <= kMaxBooks - Count().
  void AppendStored(int n);

  // Removes the book at position p. Every later book moves down one position
  // and its number decreases by one, whatever it was. REQUIRES: 1 <= p <= Count().
  void Remove(int p);

 private:
  std::int32_t count_ = 0;
  // Left uninitialised on purpose: only the pages that books reach are ever
  // touched, so a small table costs little memory.
  Book books_[kMaxBooks];
};

// A new empty table in memory of its own, aligned so that the system may back
// it with two huge pages instead of some 750 small ones: where a page fault
// is dear, mapping 3 MB of books page by page costs several times more than
// reading them. Only a hint; without huge pages it is the same memory. The
// table is never freed. Null only if there is no memory at all.
BookTable* NewBookTable();

}  // namespace folioset
