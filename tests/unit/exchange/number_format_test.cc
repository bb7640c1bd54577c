// An .xlsx number as its format shows it: the formats lists use, shown as a
// spreadsheet shows them (rounding half away from zero, the 29th of February
// 1900 that sheets count but never was), and the others refused rather than
// guessed.
#include "exchange/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace folioset {
namespace {

TEST(NumberFormatTest, ShowsTheFormatsListsUse) {
  struct Case {
    double v;
    const char* code;
    const char* shown;
  } cases[] = {
      {7, "000", "007"},
      {1234, "000", "1234"},
      {7, "0", "7"},
      {2.5, "0", "3"},  // rounded half away from zero, as sheets do
      {3.14159, "0.00", "3.14"},
      {1234567, "#,##0", "1,234,567"},
      {999, "#,##0", "999"},
      {1234.5, "#,##0.00", "1,234.50"},
      {0.99, "0%", "99%"},
      {0.125, "0.00%", "12.50%"},
      {100000, "0.00E+00", "1.00E+05"},
      {0.00012, "0.00E+00", "1.20E-04"},
      {-5, "0", "-5"},
      {-5, "0;(0)", "(5)"},
      {0, "0;-0;\"none\"", "none"},
      {412, "[$\xe2\x82\xac-407]#,##0.00",
       "\xe2\x82\xac"
       "412.00"},
      {412, "0\" pages\"", "412 pages"},
      {1979, "@", "1979"},
      {0.5, "General", "0.5"},
      {38781, "yyyy\\-mm\\-dd", "2006-03-05"},
      {36525, "d mmm yyyy", "31 Dec 1999"},
      {36525, "dddd, mmmm d", "Friday, December 31"},
      {61, "yyyy-mm-dd", "1900-03-01"},  // the day after the 29th of February 1900 that never was
      {59, "yyyy-mm-dd", "1900-02-28"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {45292.75, "yyyy-mm-dd hh:mm", "2024-01-01 18:00"},
      {0.75, "h:mm AM/PM", "6:00 PM"},
      {0.5 + 30.0 / 86400, "h:mm:ss", "12:00:30"},
      {2958465, "yyyy-mm-dd", "9999-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string out;
    EXPECT_TRUE(ShowNumber(c.v, c.code, false, out));
    EXPECT_EQ(out, c.shown) << c.v;
  }
  // Days from 1904, as older Mac workbooks count them: their dates, and the
  // days of the week those fall on.
  const Case from_1904[] = {
      {0, "yyyy-mm-dd", "1904-01-01"},
      {0, "dddd", "Friday"},
      {42369, "dddd, yyyy-mm-dd", "Wednesday, 2020-01-01"},
      {42370, "ddd d mmm", "Thu 2 Jan"},
  };
  for (const Case& c : from_1904) {
    SCOPED_TRACE(c.code);
    std::string out;
    EXPECT_TRUE(ShowNumber(c.v, c.code, true, out));
    EXPECT_EQ(out, c.shown) << c.v;
  }
}

TEST(NumberFormatTest, RefusesWhatItDoesNotShow) {
  for (const char* code : {"# ?/?", "# ?\?/?\?", "[h]:mm", "[>100]0;0", "000-00-0000", "0.0,,",
                           "##0.0E+0", "yyyy-mm-dd"}) {
    SCOPED_TRACE(code);
    std::string out;
    const double v = std::string(code) == "yyyy-mm-dd" ? 60 : 3.75;  // 60: 1900-02-29
    EXPECT_FALSE(ShowNumber(v, code, false, out));
  }
  EXPECT_TRUE(FormatIsDate("yyyy\\-mm\\-dd"));
  EXPECT_TRUE(FormatIsDate("[$-409]mmmm d, yyyy"));
  EXPECT_FALSE(FormatIsDate("0\" days\""));
  EXPECT_FALSE(FormatIsDate("General"));
  EXPECT_TRUE(FormatIsFraction("# ?/?"));
  EXPECT_FALSE(FormatIsFraction("m/d/yyyy"));
  EXPECT_TRUE(BuiltInIsDate(14));
  EXPECT_EQ(BuiltInFormat(14), "");  // the reader's locale decides how it looks
  EXPECT_EQ(BuiltInFormat(3), "#,##0");
}

}  // namespace
}  // namespace folioset
