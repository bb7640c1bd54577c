#include "books/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace folioset {
namespace {

TEST(Utf8ErrorAt, FindsTheFirstByteOfWhatIsNotWellFormed) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"plain ASCII", 11},
      {"\xc3\xa9t\xc3\xa9", 5},
      {"\xe2\x82\xac \xef\xbc\xa1", 7},
      {"\xf0\x9f\x98\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF, the last character
      {"caf\xe9", 3},           // Latin-1
      {"a\x80", 1},             // a continuation byte alone
      {"\xc3", 0},              // cut short at the end
      {"\xe2\x82x", 0},         // cut short before another character
      {"\xc0\xaf", 0},          // overlong forms
      {"\xc1\xbf", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xed\xa0\x80", 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"ok \xff", 3},
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(Utf8ErrorAt(text), at) << text;
}

TEST(Utf8CutPoint, KeepsTheLongestPrefixThatEndsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit, kept;
  };
  const Case cases[] = {
      {"abcdef", 4, 4},
      {"ab\xc3\xa9", 3, 2},            // in a 2-byte character
      {"a\xe2\x82\xac", 2, 1},         // in a 3-byte one, after its first byte
      {"a\xe2\x82\xac", 3, 1},         // ...and after its second
      {"\xf0\x9f\x98\x80x", 3, 0},     // in a 4-byte one
      {"\xf0\x9f\x98\x80x", 4, 4},     // right after it
      {"a\x80\x80\x80\x80", 3, 3},     // continuation bytes alone: at the limit
      {"\xc3\xa9\x80", 2, 2},          // a stray byte after a whole character
      {"\xe9\xe9\xe9", 2, 2},          // Latin-1
      {"\xc3\xa9\xa9\xa9\xa9", 4, 4},  // more continuation bytes than a character has
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.kept) << c.text;
}

}  // namespace
}  // namespace folioset
