// UTF-8 in the books' texts. Texts are bytes as typed and are never
// converted; these helpers only keep a cut from splitting a character and
// find bytes that a UTF-8 reader would replace.
#pragma once

#include <cstddef>
#include <string_view>

namespace folioset {

// How many bytes of `text` to keep when it is cut to at most `limit` bytes:
// the longest prefix that ends on a character boundary. Where the text is
// not UTF-8 around the limit, it is cut at the limit itself.
// REQUIRES: text.size() > limit (the byte after the cut must be there).
std::size_t Utf8CutPoint(std::string_view text, std::size_t limit);

// Where the first byte of `text` is that does not belong to a well-formed
// UTF-8 character (overlong forms, surrogates and values past U+10FFFF
// included), or text.size() if there is none.
std::size_t Utf8ErrorAt(std::string_view text);

// The length of the well-formed character that `text` starts with, or, as a
// negative number, the length of the longest start of one that is not
// completed (at least 1: the "maximal subpart" that a browser replaces by one
// U+FFFD).
// REQUIRES: !text.empty().
int Utf8Character(std::string_view text);

}  // namespace folioset
