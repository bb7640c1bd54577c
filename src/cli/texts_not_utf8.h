// The companions' warning of texts that are not UTF-8. What they hand on is
// read as UTF-8 (by a spreadsheet, by a browser), which shows U+FFFD for a
// byte that is not, as from an old file or a Latin-1 terminal; what they
// write is as it would be, but the user hears of it first.
#pragma once

#include "books/book_table.h"
#include "cli/command_line.h"

namespace folioset {

// As many texts as are named one a line; the rest are counted.
inline constexpr int kMostTextsNamed = 50;

// Says, one line a text of the books of `table` (loaded from `file`) that
// holds a byte that is not UTF-8: the book's number, the field, the first
// such byte and where it is, and `shown`, what the reader will see there.
void WarnOfTextsNotUtf8(const CommandLine& tool, const BookTable& table, const char* file,
                        const char* shown);

}  // namespace folioset
