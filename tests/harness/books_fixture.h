// Books written as data-file records and as the listing the program shows,
// both built from the documented layout rather than from the program's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace folioset::testing {

struct B {
  std::uint32_t number;
  std::string title, author, publisher, genre;
  std::uint32_t copyright = 0, edition = 0, pages = 0;
};

// The 608-byte record. `fill` goes into every byte that carries no meaning;
// the program writes zeros there for books typed in.
inline std::string Record(const B& b, char fill = '\0') {
  std::string r(608, fill);
  r.replace(0, 4, Le32(b.number));
  auto text = [&](std::size_t at, const std::string& s) {
    r.replace(at, s.size(), s);
    r[at + s.size()] = '\0';
  };
  text(4, b.title);
  text(204, b.author);
  text(354, b.publisher);
  text(474, b.genre);
  r.replace(596, 4, Le32(b.copyright));
  r.replace(600, 4, Le32(b.edition));
  r.replace(604, 4, Le32(b.pages));
  return r;
}

inline std::string File(const std::vector<B>& books) {
  std::string f = Le32(static_cast<std::uint32_t>(books.size()));
  for (const B& b : books) f += Record(b);
  return f;
}

// The eight-line block and the empty line after it.
inline std::string Block(const B& b) {
  return "Number: " + std::to_string(b.number) + "\nTitle: " + b.title + "\nAuthor: " + b.author +
         "\nPublisher: " + b.publisher + "\nGenre: " + b.genre +
         "\nCopyright: " + std::to_string(b.copyright) + "\nEdition: " + std::to_string(b.edition) +
         "\nPages: " + std::to_string(b.pages) + "\n\n";
}

inline std::string Blocks(const std::vector<B>& books) {
  std::string s;
  for (const B& b : books) s += Block(b);
  return s;
}

// `n` books numbered from 1.
inline std::vector<B> Numbered(int n) {
  std::vector<B> books;
  for (int i = 1; i <= n; ++i) {
    const auto u = static_cast<std::uint32_t>(i);
    books.push_back(
        {u, "Title " + std::to_string(i), "Author", "Publisher", "Genre", 1900 + u % 100, 1, u});
  }
  return books;
}

}  // namespace folioset::testing
