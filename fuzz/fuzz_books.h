// What the fuzz targets that bring books in share: tables that live for the
// whole run, and what every book brought in must be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "books/book_table.h"
#include "fuzz_check.h"

namespace folioset {

// The books of a list already there: two short of the most, so that two
// more fill it and a third is one too many.
constexpr int kAlreadyThere = kMaxBooks - 2;

// A few tables live for the whole run: 3 MB each is too much to allocate per
// input. Placement new gives each input an empty table without clearing the
// storage, so free slots hold what earlier inputs left there; `before`
// zeroed books are there already.
inline BookTable& FreshTable(int which, int before) {
  alignas(BookTable) static unsigned char storage[3][sizeof(BookTable)];
  BookTable& table = *new (storage[which]) BookTable;
  if (before > 0) {
    std::memset(static_cast<void*>(table.FreeSlots()), 0, sizeof(Book) * before);
    table.Append(before);
  }
  return table;
}

inline bool Terminated(const char* text, std::size_t size) {
  const void* zero = std::memchr(text, '\0', size);
  if (zero == nullptr) return false;
  for (const char* p = static_cast<const char*>(zero); p != text + size; ++p) {
    if (*p != '\0') return false;
  }
  return true;
}

// The books after the first `before` are as typed books are stored: numbered
// by position, titled, texts terminated inside their fields with zeros after.
inline void CheckBroughtIn(const BookTable& table, int before) {
  for (int p = before + 1; p <= table.Count(); ++p) {
    const Book& b = table.At(p);
    FUZZ_CHECK(b.number == static_cast<std::uint32_t>(p));
    FUZZ_CHECK(b.title[0] != '\0');
    FUZZ_CHECK(Terminated(b.title, sizeof b.title) && Terminated(b.author, sizeof b.author) &&
               Terminated(b.publisher, sizeof b.publisher) && Terminated(b.genre, sizeof b.genre));
    FUZZ_CHECK(b.reserved[0] == 0 && b.reserved[1] == 0);
  }
}

}  // namespace folioset
