#include "console/input.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace folioset {
namespace {

struct NumberCase {
  const char* text;
  std::int32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, FollowsStrtolInBaseTen) {
  EXPECT_EQ(ParseNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Parsing stops at the first character that doesn't fit, so "0x1F" gives 0 and "1 2" gives 1.
// Out-of-range values clamp: 2147483648 becomes INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNumberTest,
    ::testing::Values(NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"-", 0},
                      NumberCase{"+", 0}, NumberCase{" - 5", 0}, NumberCase{"5", 5},
                      NumberCase{" 5", 5}, NumberCase{"\t\v\f\r 12", 12}, NumberCase{"+7", 7},
                      NumberCase{"-1", -1}, NumberCase{"3x", 3}, NumberCase{"1999 abc", 1999},
                      NumberCase{"0x1F", 0}, NumberCase{"007", 7}, NumberCase{"1 2", 1},
                      NumberCase{"2147483647", INT32_MAX}, NumberCase{"2147483648", INT32_MAX},
                      NumberCase{"-2147483648", INT32_MIN}, NumberCase{"-2147483649", INT32_MIN},
                      NumberCase{"99999999999999999999999", INT32_MAX},
                      NumberCase{"-99999999999999999999999", INT32_MIN}));

// Keep size within the 256 bytes of buf. The kEnded check must come before the cast, since that
// result is no length.
std::vector<std::string> Lines(Input& in, std::size_t size, int n) {
  std::vector<std::string> lines;
  char buf[256];
  for (int i = 0; i < n; ++i) {
    const int len = in.ReadLine(buf, size);
    lines.push_back(len == Input::kEnded ? "<ended>"
                                         : std::string(buf, static_cast<std::size_t>(len)));
  }
  return lines;
}

// Which answers the program says were not read as typed: only those with
// more than blanks around one number in range.
TEST(NumberAsTyped, OnlyANumberInRangeWithBlanksAround) {
  for (const char* text : {"5", " 5", "5 ", "\t-12\t", "+7", "0", "2147483647", "-2147483648"}) {
    EXPECT_TRUE(NumberAsTyped(text)) << '"' << text << '"';
  }
  for (const char* text : {"", " ", "abc", "19O4", "3x", "1999 abc", "- 5", "1.5", "2147483648",
                           "-2147483649", "99999999999999999999"}) {
    EXPECT_FALSE(NumberAsTyped(text)) << '"' << text << '"';
  }
}

TEST(ReadLine, SplitsLinesAndReportsTheEndOnce) {
  Input in(std::string("one\n\ntwo\r\nlast"));
  EXPECT_EQ(Lines(in, 100, 6),
            (std::vector<std::string>{"one", "", "two\r", "last", "<ended>", "<ended>"}));
}

TEST(ReadLine, AnEmptyTextHasEndedAtOnce) {
  // With parentheses instead of braces, this would declare a function.
  Input in(std::string_view{});
  EXPECT_EQ(Lines(in, 100, 2), (std::vector<std::string>{"<ended>", "<ended>"}));
}

TEST(ReadLine, ConsumesOverlongLinesWholeAndKeepsTheirStart) {
  // At size 5 at most four bytes are kept, and the fifth 'b' is dropped, not returned as another
  // line.
  Input in(std::string(250, 'a') + "\nnext\n" + std::string(5, 'b'));
  EXPECT_EQ(Lines(in, 5, 4), (std::vector<std::string>{"aaaa", "next", "bbbb", "<ended>"}));
}

// The length typed is the whole line's, far past what is kept, for the
// note that says it was cut.
TEST(ReadLine, TellsHowLongTheLineWasAsTyped) {
  Input in(std::string(100000, 'a') + "\nshort\n");
  char buf[200];
  EXPECT_EQ(in.ReadLine(buf, sizeof buf), 199);
  EXPECT_EQ(in.typed(), 100000u);
  EXPECT_EQ(in.ReadLine(buf, sizeof buf), 5);
  EXPECT_EQ(in.typed(), 5u);
  EXPECT_EQ(in.ReadLine(buf, sizeof buf), Input::kEnded);
  EXPECT_EQ(in.typed(), 0u);
}

TEST(ReadLine, CutsOverlongLinesBeforeACharacterThatWouldNotFitWhole) {
  // "aaa" plus a two-byte character is five bytes; cutting at four would split the character, so
  // only "aaa" remains.
  const std::pair<std::string, std::string> cases[] = {
      {"aa\xc3\xa9", "aa\xc3\xa9"},                      // fits exactly
      {"aaa\xc3\xa9", "aaa"},                            // cut in its last byte
      {"a\xe2\x82\xac", "a\xe2\x82\xac"},                // fits exactly
      {"aa\xe2\x82\xac", "aa"},                          // cut in its last byte
      {"a\xf0\x9f\x98\x80", "a"},                        // cut in its first continuation byte
      {"\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80"},         // ends at the limit
      {"abcd\x80", "abcd"},                              // not UTF-8: cut at the limit
      {"a\xc3\xa9\x80\x80", "a\xc3\xa9\x80"},            // a stray byte after a whole character
      {std::string(9, '\xe9'), std::string(4, '\xe9')},  // Latin-1: cut at the limit
  };
  for (const auto& [line, kept] : cases) {
    // Reading "next" second proves the cut-off bytes were consumed too.
    Input in(line + "\nnext\n");
    EXPECT_EQ(Lines(in, 5, 2), (std::vector<std::string>{kept, "next"})) << line;
  }
}

}  // namespace
}  // namespace folioset
