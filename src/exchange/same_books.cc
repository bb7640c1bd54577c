#include "exchange/same_books.h"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "books/book_fields.h"

namespace folioset {
namespace {

// A book's fields but its number, as one string: two books with the same
// key are the same book, wherever they stand in their lists.
std::string KeyOf(const Book& b) {
  std::string key;
  for (const BookField& f : kGivenFields) {
    if (f.kind == FieldKind::kText) {
      key += TextView(b, f);
      key += '\0';
    } else {
      const std::uint32_t v = NumberOf(b, f);
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  return key;
}

using Held = std::unordered_map<std::string, int>;

Held Keys(const Book* books, int n) {
  Held held;
  held.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ++held[KeyOf(books[i])];
  return held;
}

// Takes one of `book` out of `held`: false where none is left.
bool TakeOne(Held& held, const Book& book) {
  const auto found = held.find(KeyOf(book));
  if (found == held.end() || found->second == 0) return false;
  --found->second;
  return true;
}

}  // namespace

Merged AddLacking(const Book* incoming, int n, BookTable& table) {
  Held held = Keys(table.Data(), table.Count());
  Merged m;
  const int room = kMaxBooks - table.Count();
  Book* slots = table.FreeSlots();
  for (int i = 0; i < n; ++i) {
    if (TakeOne(held, incoming[i])) {
      ++m.skipped;
      continue;
    }
    if (m.lacking++ < room) slots[m.lacking - 1] = incoming[i];
  }
  if (m.lacking <= room) {
    m.added = m.lacking;
    table.Append(m.added);
  }
  return m;
}

int CountHeld(const Book* held, int count, const Book* incoming, int n) {
  Held keys = Keys(held, count);
  int found = 0;
  for (int i = 0; i < n; ++i) found += TakeOne(keys, incoming[i]) ? 1 : 0;
  return found;
}

}  // namespace folioset
