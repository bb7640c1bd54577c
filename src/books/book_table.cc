/*
 * Grows the count over an array of books, closes the gap a removed one leaves, and places a new
 * table on a 2 MiB boundary so that huge pages can back it.
 */
#include "books/book_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace folioset {

void BookTable::Append(int n) {
  for (int i = 0; i < n; ++i) {
    books_[count_].number = static_cast<std::uint32_t>(count_ + 1);
    ++count_;
  }
}

void BookTable::AppendStored(int n) { count_ += n; }

void BookTable::Remove(int p) {
  Book* gone = books_ + (p - 1);
  const int later = count_ - p;
  std::memmove(gone, gone + 1, sizeof(Book) * static_cast<std::size_t>(later));
  // Lowered by one, not set from the position: a stored number that differs from its place keeps
  // the difference.
  for (int i = 0; i < later; ++i) --gone[i].number;
  --count_;
}

BookTable* NewBookTable() {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t size = (sizeof(BookTable) + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return new (std::nothrow) BookTable;
  // Rounding up skips less than the spare 2 MiB mapped above, so size bytes still fit.
  const auto at = (reinterpret_cast<std::uintptr_t>(mapped) + kHugePage - 1) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
#endif
  return new (reinterpret_cast<void*>(at)) BookTable;
}

}  // namespace folioset
