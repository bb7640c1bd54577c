#include "books/book_table.h"

#include <cstring>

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
  for (int i = 0; i < later; ++i) --gone[i].number;
  --count_;
}

}  // namespace folioset
