// The books as one web page: a sortable, filterable table of every book and
// bar charts of the list's shape, with its style and script inside it and a
// Content-Security-Policy that lets only that script and style run. Knows
// books and bytes, nothing of files or consoles: the caller writes the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "books/book.h"

namespace folioset {

// A text of a book with bytes that are not UTF-8. The page shows U+FFFD for
// each such sequence, as a browser would.
struct TextNotUtf8 {
  std::uint32_t number;  // the book's number, as stored
  const char* field;     // "title", "author", "publisher" or "genre"
  std::size_t at;        // offset of the first byte that is not UTF-8
  unsigned char byte;    // that byte
};

// Appends the page of the `n` books at `books`, in list order, to `out`.
// Every text is escaped (& < > " ' as character references); a byte that is
// not UTF-8 becomes U+FFFD, a control character its picture (CR as U+240D).
// Each text that held bytes that are not UTF-8 is added to `not_utf8`, where
// given, once, in list and field order.
// REQUIRES: 0 <= n.
void AppendHtmlPage(const Book* books, int n, std::string& out,
                    std::vector<TextNotUtf8>* not_utf8 = nullptr);

// The page's script and style sheet, exactly as the page carries them; their
// hashes are the only sources its Content-Security-Policy allows. They live
// in html_page_assets.cc, as readable as any other source.
std::string_view HtmlPageScript();
std::string_view HtmlPageStyle();

}  // namespace folioset
