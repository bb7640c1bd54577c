// The columns a line takes on the screen, which every redraw of the line
// editor places its cursor by: a byte off here puts the cursor off the text.
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace folioset {
namespace {

TEST(TerminalWidth, CountsColumnsNotBytes) {
  const struct {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"Dune", 4},
      {"Caf\xc3\xa9", 4},               // é: two bytes, one column
      {"Cafe\xcc\x81", 4},              // e and a combining acute: one column
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
      {"\xf0\x9f\x98\x80!", 3},         // an emoji, two columns, then one
      {"\xff\xfe"
       "a",
       3},                  // bytes that are no UTF-8: one each
      {"\xe6\x97", 2},      // a character cut short: its bytes
      {"\xef\xbc\xa1", 2},  // a full-width A
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalWidth(c.text), c.columns) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace folioset
