// Small helpers for building tables in tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "books/book_table.h"

namespace folioset::testing {

inline Book MakeBook(std::uint32_t number, const std::string& title, const std::string& author = "",
                     const std::string& publisher = "", const std::string& genre = "",
                     std::uint32_t copyright = 0, std::uint32_t edition = 0,
                     std::uint32_t pages = 0) {
  Book b{};
  b.number = number;
  std::strncpy(b.title, title.c_str(), sizeof b.title - 1);
  std::strncpy(b.author, author.c_str(), sizeof b.author - 1);
  std::strncpy(b.publisher, publisher.c_str(), sizeof b.publisher - 1);
  std::strncpy(b.genre, genre.c_str(), sizeof b.genre - 1);
  b.copyright = copyright;
  b.edition = edition;
  b.pages = pages;
  return b;
}

// A heap table: 3 MB is too much for the stack.
inline std::unique_ptr<BookTable> NewTable() { return std::make_unique<BookTable>(); }

// Adds a book keeping the number it holds, as the loader does.
inline void AddStored(BookTable& t, const Book& b) {
  t.FreeSlots()[0] = b;
  t.AppendStored(1);
}

// Adds `n` books titled "Book 1", "Book 2", ... numbered by position.
inline void AddNumbered(BookTable& t, int n) {
  for (int i = 0; i < n; ++i) {
    t.FreeSlots()[0] = MakeBook(0, "Book " + std::to_string(t.Count() + 1));
    t.Append(1);
  }
}

}  // namespace folioset::testing
