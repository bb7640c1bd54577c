// The one description of the record's fields: their names, kinds, places and
// sizes, in record order. Every room that walks a record's fields walks this
// table, so a field is named and sized in one place only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "books/book.h"

namespace folioset {

enum class FieldKind { kNumber, kText };

struct BookField {
  const char* name;    // as CSV headers and messages call it
  FieldKind kind;      // an unsigned 32-bit number, or a zero-terminated text
  std::size_t offset;  // in the record, in memory and in the data file alike
  std::size_t size;    // bytes; a text's capacity includes its terminator
};

inline constexpr BookField kBookFields[] = {
    {"number", FieldKind::kNumber, offsetof(Book, number), sizeof(std::uint32_t)},
    {"title", FieldKind::kText, offsetof(Book, title), kTitleSize},
    {"author", FieldKind::kText, offsetof(Book, author), kAuthorSize},
    {"publisher", FieldKind::kText, offsetof(Book, publisher), kPublisherSize},
    {"genre", FieldKind::kText, offsetof(Book, genre), kGenreSize},
    {"copyright", FieldKind::kNumber, offsetof(Book, copyright), sizeof(std::uint32_t)},
    {"edition", FieldKind::kNumber, offsetof(Book, edition), sizeof(std::uint32_t)},
    {"pages", FieldKind::kNumber, offsetof(Book, pages), sizeof(std::uint32_t)},
};

// A run of the table, for range-for.
struct FieldRange {
  const BookField* first;
  const BookField* last;
  constexpr const BookField* begin() const { return first; }
  constexpr const BookField* end() const { return last; }
  constexpr int size() const { return static_cast<int>(last - first); }
  constexpr const BookField& operator[](int i) const { return first[i]; }
};

// Every field, in record order.
inline constexpr FieldRange kAllFields{kBookFields, kBookFields + 8};
// The four texts.
inline constexpr FieldRange kTextFields{kBookFields + 1, kBookFields + 5};
// What a person or a CSV row gives a book: all but its number, which is its
// position.
inline constexpr FieldRange kGivenFields{kBookFields + 1, kBookFields + 8};

inline char* TextOf(Book& b, const BookField& f) { return reinterpret_cast<char*>(&b) + f.offset; }
inline const char* TextOf(const Book& b, const BookField& f) {
  return reinterpret_cast<const char*>(&b) + f.offset;
}
// The text up to its terminator, or the whole field where it has none.
inline std::string_view TextView(const Book& b, const BookField& f) {
  const char* text = TextOf(b, f);
  return {text, strnlen(text, f.size)};
}

inline std::uint32_t NumberOf(const Book& b, const BookField& f) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(&b) + f.offset, sizeof value);
  return value;
}
inline void SetNumber(Book& b, const BookField& f, std::uint32_t value) {
  std::memcpy(reinterpret_cast<char*>(&b) + f.offset, &value, sizeof value);
}

// The table must describe the record exactly: every field in order, none
// overlapping, nothing but the two reserved bytes between them.
constexpr bool FieldsCoverRecord() {
  std::size_t at = 0;
  for (const BookField& f : kAllFields) {
    if (f.offset == offsetof(Book, reserved)) return false;
    if (f.offset == offsetof(Book, copyright)) at += sizeof(Book::reserved);
    if (f.offset != at) return false;
    at += f.size;
  }
  return at == sizeof(Book);
}
static_assert(FieldsCoverRecord(), "the field table must match the record");

}  // namespace folioset
