// The book record. Its field order and widths are also the data file's record
// layout, so the struct is checked byte for byte below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folioset {

// Text capacities include the terminating zero byte.
inline constexpr std::size_t kTitleSize = 200;
inline constexpr std::size_t kAuthorSize = 150;
inline constexpr std::size_t kPublisherSize = 120;
inline constexpr std::size_t kGenreSize = 120;

// The largest value a number field holds (32 bits unsigned): what a CSV or a
// workbook may give for one.
inline constexpr std::uint64_t kMaxNumber = 4294967295u;

struct Book {
  std::uint32_t number;            // position in the table, from 1; kept as stored on load
  char title[kTitleSize];          // zero-terminated, at most 199 characters
  char author[kAuthorSize];        // zero-terminated, at most 149 characters
  char publisher[kPublisherSize];  // zero-terminated, at most 119 characters
  char genre[kGenreSize];          // zero-terminated, at most 119 characters
  char reserved[2];                // alignment filler, no meaning
  std::uint32_t copyright;         // year
  std::uint32_t edition;
  std::uint32_t pages;
};

static_assert(sizeof(Book) == 608, "record must be 608 bytes");
static_assert(offsetof(Book, title) == 4 && offsetof(Book, author) == 204 &&
                  offsetof(Book, publisher) == 354 && offsetof(Book, genre) == 474 &&
                  offsetof(Book, copyright) == 596 && offsetof(Book, edition) == 600 &&
                  offsetof(Book, pages) == 604,
              "record layout must match the data file");

}  // namespace folioset
