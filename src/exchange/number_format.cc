/*
 * Turns a number into the text that a spreadsheet number format shows for it, and tells date and
 * fraction formats from others. ShowNumber picks one of the code's sections by the sign of the
 * value, has Tokenize cut it into literals and code runs, and hands these to ShowDate if a date
 * code is among them, else to ShowDigits; plain values go to GeneralNumber. A code that asks for
 * more than this handles makes it return false. FormatIsDate and FormatIsFraction use the same
 * splitting, and no state is kept between calls.
 */
#include "exchange/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exchange/rows.h"

namespace folioset {
namespace {

// Ignores case for ASCII letters alone. Sizes are compared first, so a substr cut short by the end
// of its text simply does not match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One piece of a format section: a literal text, or a run of one code letter
// or placeholder.
struct Token {
  bool literal = false;
  // Holds at least one character when `literal` is false, so that text[0] can be read; a literal
  // may be empty, so `literal` is tested first.
  std::string text;
};

// Splits a section into literals and code runs. False for what is not shown
// here: conditions, elapsed times, fill characters of no width are dropped.
bool Tokenize(std::string_view s, std::vector<Token>& out) {
  out.clear();
  auto literal = [&](std::string_view t) {
    // Neighbouring literals join into one token, so a UTF-8 character that arrives byte by byte
    // below ends up whole again.
    if (!out.empty() && out.back().literal) {
      out.back().text += t;
    } else {
      out.push_back({true, std::string(t)});
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      literal(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\' && i + 1 < s.size()) {
      // One character, taken as it is (a UTF-8 sequence whole).
      std::size_t n = 1;
      while (i + 1 + n < s.size() && (static_cast<unsigned char>(s[i + 1 + n]) & 0xC0) == 0x80) ++n;
      literal(s.substr(i + 1, n));
      i += 1 + n;
    } else if (c == '_' && i + 1 < s.size()) {
      literal(" ");  // the width of the next character
      i += 2;
    } else if (c == '*' && i + 1 < s.size()) {
      i += 2;  // a fill, as wide as the column: nothing of its own
    } else if (c == '[') {
      const std::size_t close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      const std::string_view inside = s.substr(i + 1, close - i - 1);
      if (!inside.empty() && inside[0] == '$') {
        // A currency or locale: [$€-407] shows "€".
        literal(inside.substr(1, inside.find('-') == std::string_view::npos
                                     ? std::string_view::npos
                                     : inside.find('-') - 1));
      } else {
        static const char* const kColours[] = {"black",   "blue", "cyan",  "green",
                                               "magenta", "red",  "white", "yellow"};
        // A colour adds nothing to the text, so it is accepted and dropped; the prefix test takes
        // numbered ones such as [Color12].
        bool colour = SameText(inside.substr(0, 5), "color");
        for (const char* k : kColours) colour = colour || SameText(inside, k);
        if (!colour) return false;  // a condition or an elapsed time
      }
      i = close + 1;
    } else if (std::string_view("0#?.,%").find(c) != std::string_view::npos) {
      // One token for each placeholder, so that ShowDigits can count places by counting tokens:
      // #,##0 becomes five.
      out.push_back({false, std::string(1, c)});
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      out.push_back({false, std::string(s.substr(i, 2))});
      i += 2;
    } else if (std::string_view("ymdhsYMDHS").find(c) != std::string_view::npos) {
      // The run is gathered without regard to case and stored in lower case, so YYYY and yyyy give
      // the same token and later tests need only one spelling.
      std::size_t j = i;
      while (j < s.size() && Lower(s[j]) == Lower(c)) ++j;
      std::string run(s.substr(i, j - i));
      for (char& r : run) r = Lower(r);
      out.push_back({false, run});
      i = j;
    } else if (SameText(s.substr(i, 5), "am/pm")) {
      out.push_back({false, "am/pm"});
      i += 5;
    } else if (std::string_view(" $-+/():!^&'~{}<>=").find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) >= 0x80) {
      literal(s.substr(i, 1));
      ++i;
    } else {
      return false;  // a letter of a code not shown here (a fraction's /, B, e, g, ...)
    }
  }
  return true;
}

bool IsDateToken(const Token& t) {
  return !t.literal && std::string_view("ymdhsa").find(t.text[0]) != std::string_view::npos;
}

// The sections of a code, split at ; outside quotes.
std::vector<std::string_view> Sections(std::string_view code) {
  // The views point into `code`, which must outlive them. Even an empty code gives one section, so
  // callers may read sections[0] unchecked.
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') quoted = !quoted;
    if (code[i] == '\\') ++i;
    if (!quoted && i < code.size() && code[i] == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

// Writes the last two decimal digits of a `v` that is not negative: 7 gives 07, 123 gives 23.
void Two(int v, std::string& out) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(long long z, long long& y, int& m, int& d) {
  // Moves the origin to 0000-03-01. With years that start in March the leap day comes last in its
  // year, and each era of 400 years has 146097 days.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0 to
  // 399.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counted from March, five months span 153 days, so the month follows by arithmetic. For
  // 1970-01-01 (z = 0 on entry) doy is 306 and mp is 10, which gives day 1 of month 1.
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year but belong to the next calendar year: 1969
  // becomes 1970 in that example.
  if (m <= 2) ++y;
}

bool ShowDate(double v, const std::vector<Token>& tokens, bool date1904, std::string& out) {
  // Written as a negated test so that NaN, for which the comparisons fail, is refused too.
  if (!(v >= 0 && v < 2958466)) return false;  // 9999-12-31 is the last day a sheet shows
  long long days = static_cast<long long>(std::floor(v));
  long long seconds = std::llround((v - static_cast<double>(days)) * 86400);
  // A time within half a second of midnight rounds to a full day: 1.999999 must show as day 2 at
  // 0:00:00, not as hour 24 of day 1.
  if (seconds == 86400) {
    ++days;
    seconds = 0;
  }
  long long year = 0;
  int month = 0;
  int day = 0;
  // Sheets that count from 1900 give day 60 to a 29 February, so earlier days need an offset one
  // smaller: day 59 is 1900-02-28, day 61 is 1900-03-01. Days 0 and 60 take no branch and leave
  // month and day at 0.
  if (date1904) {
    CivilFromDays(days - 24107, year, month, day);  // day 0 is 1904-01-01
  } else if (days >= 61) {
    CivilFromDays(days - 25569, year, month, day);  // day 25569 is 1970-01-01
  } else if (days >= 1 && days < 60) {
    CivilFromDays(days - 25568, year, month, day);  // before the day 1900 lacks
  }
  // Day 0 and the 29th of February 1900 that never was are no day to show,
  // though a time of day alone may stand on them.
  const bool no_day = !date1904 && (days < 1 || days == 60);
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  // Day 1 was a Sunday as sheets count from 1900; 1904's day 0 is their 1462.
  const long long serial = date1904 ? days + 1462 : days;
  const int weekday = static_cast<int>(((serial + 6) % 7 + 7) % 7);
  bool twelve = false;
  // One am/pm anywhere puts every hour of the section on the twelve-hour clock, so it must be
  // known before the first hour is written.
  for (const Token& t : tokens) twelve = twelve || (!t.literal && t.text == "am/pm");
  const int hour = static_cast<int>(seconds / 3600);
  const int minute = static_cast<int>(seconds / 60 % 60);
  const int second = static_cast<int>(seconds % 60);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.literal || t.text == "," || t.text == ".") {
      out += t.text;
      continue;
    }
    const char c = t.text[0];
    const std::size_t n = t.text.size();
    // Also guards the month name lookup below, as month is 0 on such a day. Time codes pass: 0.5
    // with h:mm shows 12:00.
    if (no_day && (c == 'y' || c == 'd' || (c == 'm' && n > 2))) return false;
    if (c == 'm' && n <= 2) {
      // Minutes after an hour or before a second, else the month.
      bool minutes = false;
      // Only the nearest code token on each side counts, literals being skipped: h makes mm
      // minutes in h:mm, s does so in mm:ss, and in yyyy-mm it stays the month.
      for (std::size_t j = i; j-- > 0;) {
        if (tokens[j].literal) continue;
        minutes = tokens[j].text[0] == 'h';
        break;
      }
      for (std::size_t j = i + 1; j < tokens.size() && !minutes; ++j) {
        if (tokens[j].literal) continue;
        minutes = tokens[j].text[0] == 's';
        break;
      }
      if (!minutes && no_day) return false;
      const int value = minutes ? minute : month;
      if (n == 2) {
        Two(value, out);
      } else {
        out += std::to_string(value);
      }
    } else if (c == 'm') {
      const std::string name = kMonths[month - 1];
      out += n == 3 ? name.substr(0, 3) : n == 4 ? name : name.substr(0, 1);
    } else if (c == 'y') {
      if (n <= 2) {
        Two(static_cast<int>(year % 100), out);
      } else {
        out += std::to_string(year);
      }
    } else if (c == 'd') {
      if (n == 1) {
        out += std::to_string(day);
      } else if (n == 2) {
        Two(day, out);
      } else {
        const std::string name = kDays[weekday];
        out += n == 3 ? name.substr(0, 3) : name;
      }
    } else if (c == 'h') {
      const int h = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
      if (n >= 2) {
        Two(h, out);
      } else {
        out += std::to_string(h);
      }
    } else if (c == 's') {
      if (n >= 2) {
        Two(second, out);
      } else {
        out += std::to_string(second);
      }
    } else if (t.text == "am/pm") {
      out += hour < 12 ? "AM" : "PM";
    } else {
      // A digit placeholder among date codes, as in ss.00, is refused; `out` may already hold the
      // text before it.
      return false;
    }
  }
  return true;
}

// Finds the run of placeholders, reads from it the places wanted, formats the digits, then writes
// them between the tokens before and after the run. Nothing is written to `out` unless it
// succeeds.
bool ShowDigits(double v, const std::vector<Token>& tokens, std::string& out) {
  // Where the placeholders are: literals may stand before and after them,
  // not between.
  std::size_t first = tokens.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].literal || tokens[i].text == "%") continue;
    if (first == tokens.size()) first = i;
    last = i;
  }
  if (first == tokens.size()) {  // literals and percent signs alone
    for (const Token& t : tokens) {
      if (t.text == "%") v *= 100;
    }
    for (const Token& t : tokens) out += t.text;
    return true;
  }
  int whole_zeros = 0;
  int whole_places = 0;
  int fraction_zeros = 0;
  int fraction_places = 0;
  int exponent_zeros = 0;
  bool grouping = false;
  bool point = false;
  bool exponent = false;
  bool exponent_plus = false;
  for (std::size_t i = first; i <= last; ++i) {
    const Token& t = tokens[i];
    // A literal inside the run, as in 000-0000, would have to split the digits.
    if (t.literal) return false;
    const char c = t.text[0];
    if (c == '%') continue;
    if (c == '?') return false;  // a fraction's or an aligned column's spaces
    if (exponent) {
      if (c != '0' && c != '#') return false;
      ++exponent_zeros;
    } else if (c == 'E' || c == 'e') {
      exponent = true;
      exponent_plus = t.text[1] == '+';
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c == ',') {
      if (point) return false;
      // A comma after the last digit scales by a thousand, which lists do
      // not use.
      if (i == last || tokens[i + 1].literal || tokens[i + 1].text[0] == '.') return false;
      grouping = true;
    } else if (point) {
      ++fraction_places;
      // The place of the last 0 is the fewest decimals to keep; places marked # after it may be
      // trimmed. 0.0# keeps one and allows two.
      if (c == '0') fraction_zeros = fraction_places;
    } else {
      ++whole_places;
      if (c == '0') ++whole_zeros;
    }
  }
  int percents = 0;
  for (const Token& t : tokens) percents += !t.literal && t.text == "%";
  // 0.5 with 0% becomes 50. Scaling comes before the check for finite values because it can
  // overflow.
  for (int p = 0; p < percents; ++p) v *= 100;
  if (!std::isfinite(v)) return false;
  bool negative = v < 0;
  v = std::fabs(v);
  std::string digits;
  char buffer[400];
  if (exponent) {
    if (whole_places != 1 || grouping) return false;  // engineering forms
    // With 0.00E+00, 12345 prints as 1.23E+04. The text is then taken apart, since the code and
    // not printf sets the width and sign of the exponent.
    std::snprintf(buffer, sizeof buffer, "%.*E", fraction_places, v);
    const std::string text = buffer;
    const std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    const int power = std::atoi(text.c_str() + e + 1);
    if (point && fraction_zeros < fraction_places) {
      // Drops zeros that only # places would hold, but keeps the first digit, the point and the
      // required decimals: 1500 with 0.0##E+0 goes from 1.500 to 1.5.
      while (mantissa.size() > 2 + static_cast<std::size_t>(fraction_zeros) &&
             mantissa.back() == '0') {
        mantissa.pop_back();
      }
    }
    if (!point) mantissa = mantissa.substr(0, mantissa.find('.'));
    std::string power_digits = std::to_string(std::abs(power));
    while (power_digits.size() < static_cast<std::size_t>(exponent_zeros)) {
      power_digits.insert(power_digits.begin(), '0');
    }
    digits = mantissa + "E" + (power < 0 ? "-" : exponent_plus ? "+" : "") + power_digits;
  } else {
    // Keeps the whole part to at most 300 digits, which leaves 99 of the buffer's 399 characters
    // for the point and the decimals.
    if (v >= 1e300) return false;
    // Half away from zero, as sheets round, where printf would round half
    // to even.
    const double scale = std::pow(10.0, fraction_places);
    // 0.125 with 0.00 is scaled to 12.5, rounded to 13 and shown as 0.13, where printf alone gives
    // 0.12. Scaled values from 1e15 on are left to printf.
    if (v * scale < 1e15) v = std::round(v * scale) / scale;
    std::snprintf(buffer, sizeof buffer, "%.*f", fraction_places, v);
    std::string text = buffer;
    const std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    while (fraction.size() > static_cast<std::size_t>(fraction_zeros) && fraction.back() == '0') {
      fraction.pop_back();
    }
    // With no 0 before the point a lone zero goes, so #.## shows 0.5 as .5; with 000, 7 is padded
    // to 007.
    if (whole == "0" && whole_zeros == 0) whole.clear();
    while (whole.size() < static_cast<std::size_t>(whole_zeros)) whole.insert(whole.begin(), '0');
    if (grouping) {
      std::string grouped;
      for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 1234567 becomes 1,234,567.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
      }
      whole = grouped;
    }
    digits = whole;
    if (point) digits += "." + fraction;
    // A value that rounds to zero loses its sign: -0.001 with 0.00 shows 0.00.
    negative = negative && text.find_first_not_of("0.") != std::string::npos;
  }
  for (std::size_t i = 0; i < first; ++i) out += tokens[i].text;
  if (negative) out += '-';
  out += digits;
  for (std::size_t i = last + 1; i < tokens.size(); ++i) out += tokens[i].text;
  return true;
}

}  // namespace

// Codes for the format ids that stand for a format by number alone. Ids 14 and 22 have no case and
// take the default, though BuiltInIsDate counts them as dates.
std::string_view BuiltInFormat(int id) {
  switch (id) {
    case 0:
    case 49:
      return "General";
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 45:
      return "mm:ss";
    default:
      return "";
  }
}

bool BuiltInIsDate(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

bool FormatIsDate(std::string_view code) {
  // The first section decides for the whole code.
  const std::vector<std::string_view> sections = Sections(code);
  std::vector<Token> tokens;
  if (SameText(sections[0], "General") || !Tokenize(sections[0], tokens)) {
    // A code not shown here is a date if it holds the letters of one.
    bool quoted = false;
    for (std::size_t i = 0; i < sections[0].size(); ++i) {
      // [h]:mm is settled here: Tokenize refuses the elapsed hour, but its h still marks a date.
      // Letters in quotes do not count.
      const char c = Lower(sections[0][i]);
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == 'y' || c == 'd' || c == 'h' || c == 's' || c == 'm') &&
          !SameText(sections[0], "General")) {
        return true;
      }
    }
    return false;
  }
  for (const Token& t : tokens) {
    if (IsDateToken(t)) return true;
  }
  return false;
}

bool FormatIsFraction(std::string_view code) {
  // The first slash outside quotes settles it: # ?/? is a fraction, d/m/yy is not.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') quoted = !quoted;
    if (code[i] == '\\') ++i;
    // A date's '/' is no fraction's; asked once, as the answer is the code's.
    if (!quoted && i < code.size() && code[i] == '/') return !FormatIsDate(code);
  }
  return false;
}

// On false, `out` is no result: ShowDate may have begun to fill it.
bool ShowNumber(double v, std::string_view code, bool date1904, std::string& out) {
  out.clear();
  const std::vector<std::string_view> sections = Sections(code);
  if (sections.size() > 4) return false;
  std::string_view section = sections[0];
  bool drop_sign = false;
  // The second section brings its own mark for negatives, so the sign is dropped: -1234 with #,##0
  // ;(#,##0) shows (1,234).
  if (v < 0 && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    drop_sign = true;
  } else if (v == 0 && sections.size() >= 3 && !sections[2].empty()) {
    section = sections[2];
  }
  // Must be settled before Tokenize, which refuses both the G of General and @.
  if (SameText(section, "General") || section == "@" || section.empty()) {
    out = GeneralNumber(drop_sign ? -v : v);
    return true;
  }
  std::vector<Token> tokens;
  if (!Tokenize(section, tokens)) return false;
  bool date = false;
  for (const Token& t : tokens) date = date || IsDateToken(t);
  // Dates get the value with its sign, even from the second section, so ShowDate refuses
  // negatives.
  if (date) return ShowDate(v, tokens, date1904, out);
  return ShowDigits(drop_sign ? -v : v, tokens, out);
}

}  // namespace folioset
