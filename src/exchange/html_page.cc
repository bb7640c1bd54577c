#include "exchange/html_page.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/plural.h"
#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/sha256.h"

namespace folioset {
namespace {

// ---- Texts --------------------------------------------------------------------

// What an ASCII byte needs in the page: nothing, a character reference, or
// (a control character) its picture from U+2400, since controls other than
// white space are not allowed in a page's text.
enum Ascii : unsigned char { kPlain, kReference, kControl };

struct AsciiTable {
  Ascii kind[128] = {};
  constexpr AsciiTable() {
    for (int c = 0; c < 0x20; ++c) kind[c] = kControl;
    kind[static_cast<int>('\t')] = kPlain;
    kind[0x7F] = kControl;
    for (const char c : {'&', '<', '>', '"', '\''}) kind[static_cast<int>(c)] = kReference;
  }
};
constexpr AsciiTable kAscii;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

char* Put(std::string_view s, char* out) { return std::copy(s.begin(), s.end(), out); }

char* PutReference(char c, char* out) {
  switch (c) {
    case '&':
      return Put("&amp;", out);
    case '<':
      return Put("&lt;", out);
    case '>':
      return Put("&gt;", out);
    case '"':
      return Put("&quot;", out);
    default:
      return Put("&#39;", out);
  }
}

// The code point of a well-formed character of `length` bytes.
std::uint32_t CodePoint(const unsigned char* p, int length) {
  std::uint32_t v = p[0] & (0x7F >> length);
  for (int k = 1; k < length; ++k) v = v << 6 | (p[k] & 0x3F);
  return v;
}

// C1 controls and noncharacters are not allowed in a page's text either.
bool Unfit(std::uint32_t cp) {
  return cp < 0xA0 || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// The most bytes PutText writes for a text of `size` bytes: a quote is six.
constexpr std::size_t TextMax(std::size_t size) { return 6 * size; }

// Writes the text (its bytes up to the first zero, at most `size`) at `out`,
// fit for element content and quoted attribute values alike, and returns the
// end. Where given, `bad` is set to the offset of the first byte that is
// not UTF-8 (left as it is if there is none).
char* PutText(const char* text, std::size_t size, char* out, std::size_t* bad = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = strnlen(text, size);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (kAscii.kind[c]) {
        case kPlain:
          *out++ = static_cast<char>(c);
          break;
        case kReference:
          out = PutReference(static_cast<char>(c), out);
          break;
        case kControl: {
          const std::uint32_t picture = c == 0x7F ? 0x2421 : 0x2400 + c;
          *out++ = '\xE2';
          *out++ = static_cast<char>(0x80 | (picture >> 6 & 0x3F));
          *out++ = static_cast<char>(0x80 | (picture & 0x3F));
          break;
        }
      }
      ++i;
      continue;
    }
    const int length = Utf8Character(std::string_view(text + i, n - i));
    if (length < 0) {
      if (bad != nullptr && *bad == std::string_view::npos) *bad = i;
      out = Put(kReplacement, out);
      i += static_cast<std::size_t>(-length);
      continue;
    }
    if (Unfit(CodePoint(p + i, length))) {
      out = Put(kReplacement, out);
    } else {
      out = std::copy(text + i, text + i + length, out);
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

char* PutNumber(std::uint64_t v, char* out) { return std::to_chars(out, out + 20, v).ptr; }

// ---- The table --------------------------------------------------------------------

// The columns are the record's fields, in record order; each is named in the
// address by its field's name (#sort=pages) and headed by that name, but for
// the book's number.
std::string Heading(const BookField& f) {
  if (&f == &kBookFields[0]) return "No.";
  std::string name = f.name;
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// A year, edition or page count of 0 was not given: its cell is left blank.
bool Unknown(const BookField& f, std::uint32_t v) { return v == 0 && &f != &kBookFields[0]; }

// Rows a tbody holds: some screenfuls, so that a few groups fill the view.
constexpr int kGroupRows = 100;

// Lists longer than this have their row groups laid out only as they come
// into view, so that a sort or filter of thousands of rows lays out about a
// screenful; the table then tells its size and each row its place
// (aria-rowcount, aria-rowindex), as a screen reader is not given rows that
// are not laid out. Shorter lists are laid out whole: every row is there for
// a screen reader.
constexpr int kLongList = 1000;

// One row: the markup and the texts at their longest, and the numbers.
constexpr std::size_t kRowMax = 96 + 8 * 10 + TextMax(kTitleSize) + TextMax(kAuthorSize) +
                                TextMax(kPublisherSize) + TextMax(kGenreSize);

// `index` is the row's aria-rowindex, or 0 for none.
char* PutRow(const Book& b, int index, char* out, std::vector<TextNotUtf8>* not_utf8) {
  out = index > 0 ? PutNumber(static_cast<std::uint64_t>(index), Put("<tr aria-rowindex=\"", out))
                  : Put("<tr", out);
  out = Put(index > 0 ? "\">" : ">", out);
  for (const BookField& f : kAllFields) {
    out = Put("<td>", out);
    if (f.kind == FieldKind::kNumber) {
      const std::uint32_t v = NumberOf(b, f);
      if (!Unknown(f, v)) out = PutNumber(v, out);
    } else {
      std::size_t bad = std::string_view::npos;
      out = PutText(TextOf(b, f), f.size, out, &bad);
      if (bad != std::string_view::npos && not_utf8 != nullptr) {
        not_utf8->push_back({b.number, f.name, bad, static_cast<unsigned char>(TextOf(b, f)[bad])});
      }
    }
    out = Put("</td>", out);
  }
  return Put("</tr>\n", out);
}

// ---- Charts ---------------------------------------------------------------------

// A chart's page text is built in a string: charts are small beside the
// table, so clarity wins over speed here.
class Markup {
 public:
  explicit Markup(std::string& out) : out_(out) {}
  Markup& operator<<(std::string_view s) {
    out_ += s;
    return *this;
  }
  Markup& operator<<(std::uint64_t v) {
    char digits[20];
    out_.append(digits, PutNumber(v, digits));
    return *this;
  }
  Markup& operator<<(int v) { return *this << static_cast<std::uint64_t>(v); }
  // A book's text, escaped.
  Markup& Text(std::string_view text) {
    char buffer[TextMax(kTitleSize)];
    out_.append(buffer, PutText(text.data(), std::min(text.size(), kTitleSize - 1), buffer));
    return *this;
  }
  // A percentage with one decimal, as SVG lengths take it.
  Markup& Percent(double p) {
    const auto tenths = static_cast<std::uint64_t>(p * 10 + 0.5);
    return *this << tenths / 10 << "." << tenths % 10 << "%";
  }

 private:
  std::string& out_;
};

// What a bar stands for, and so what a click on its name keeps in the list.
enum class Pick {
  kNothing,  // a group of several (other genres, earlier decades)
  kValue,    // its genre or decade
  kUnknown,  // the books without a genre or a year
};

struct Bar {
  std::string label;  // raw bytes for a genre, escaped when written
  std::uint64_t books = 0;
  std::uint64_t pages = 0;
  Pick pick = Pick::kValue;
};

// A chart is a table of bars: each row its name, its books with a bar as
// long against the longest as its count is against the largest, and its
// pages. Every number is text, so it is read without a pointer; the bars are
// pictures of them, hidden from screen readers, which read the numbers.
void PutBarChart(Markup& m, const char* id, const char* caption, const char* what, const char* pick,
                 const std::vector<Bar>& bars) {
  std::uint64_t most = 0;
  for (const Bar& bar : bars) most = std::max(most, bar.books);
  m << "<table class=\"chart\" id=\"" << id << "\">\n<caption>" << caption
    << "</caption>\n<thead><tr><th scope=\"col\">" << what
    << "</th><th scope=\"col\" class=\"number\">Books</th>"
       "<th scope=\"col\" class=\"number\">Pages</th></tr></thead>\n<tbody>\n";
  for (const Bar& bar : bars) {
    m << "<tr><th scope=\"row\"";
    if (bar.pick != Pick::kNothing) m << " data-pick=\"" << pick << "\"";
    if (bar.pick == Pick::kUnknown) m << " data-unknown=\"\"";
    m << ">";
    m.Text(bar.label) << "</th><td><span class=\"n\">" << bar.books
                      << "</span><svg aria-hidden=\"true\"><rect class=\""
                      << (bar.pick == Pick::kValue ? "bar" : "other") << "\" width=\"";
    m.Percent(most == 0 ? 0 : 100.0 * static_cast<double>(bar.books) / static_cast<double>(most))
        << "\" height=\"100%\"/></svg></td><td class=\"n\">" << bar.pages << "</td></tr>\n";
  }
  m << "</tbody>\n</table>\n";
}

constexpr std::size_t kMostGenres = 30;
constexpr std::size_t kMostDecades = 30;

const BookField& kGenre = kBookFields[4];
const BookField& kPages = kBookFields[7];

std::vector<Bar> GenreBars(const Book* books, int n) {
  struct Tally {
    std::uint64_t books = 0, pages = 0;
  };
  std::unordered_map<std::string_view, Tally> genres;
  for (int i = 0; i < n; ++i) {
    Tally& t = genres[TextView(books[i], kGenre)];
    ++t.books;
    t.pages += NumberOf(books[i], kPages);
  }
  std::vector<std::pair<std::string_view, Tally>> named;
  Bar none{"no genre"};
  none.pick = Pick::kUnknown;
  for (const auto& [genre, tally] : genres) {
    if (genre.empty()) {
      none.books = tally.books;
      none.pages = tally.pages;
    } else {
      named.emplace_back(genre, tally);
    }
  }
  // The most books first; a tie in the order of the genres' bytes, so that
  // the same list always gives the same page.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return a.second.books != b.second.books ? a.second.books > b.second.books : a.first < b.first;
  });
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < named.size() && i < kMostGenres; ++i) {
    const auto& [genre, tally] = named[i];
    bars.push_back({std::string(genre), tally.books, tally.pages});
  }
  if (named.size() > kMostGenres) {
    Bar rest;
    rest.pick = Pick::kNothing;
    rest.label = Plural(static_cast<std::int64_t>(named.size() - kMostGenres), "other genre",
                        "other genres");
    for (std::size_t i = kMostGenres; i < named.size(); ++i) {
      rest.books += named[i].second.books;
      rest.pages += named[i].second.pages;
    }
    bars.push_back(rest);
  }
  if (none.books > 0) bars.push_back(none);
  return bars;
}

std::vector<Bar> DecadeBars(const Book* books, int n) {
  std::vector<std::pair<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>> decades;
  Bar none{"no year"};
  none.pick = Pick::kUnknown;
  {
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> tally;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t year = books[i].copyright;
      if (year == 0) {
        ++none.books;
        none.pages += books[i].pages;
        continue;
      }
      auto& t = tally[year - year % 10];
      ++t.first;
      t.second += books[i].pages;
    }
    decades.assign(tally.begin(), tally.end());
  }
  std::sort(decades.begin(), decades.end());
  // A span short enough to show whole shows its empty decades too, so that
  // gaps in the list are seen as gaps.
  if (!decades.empty()) {
    const std::uint64_t span = (decades.back().first - decades.front().first) / 10 + 1;
    if (span > decades.size() && span <= kMostDecades) {
      std::vector<std::pair<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>> whole;
      std::size_t k = 0;
      for (std::uint32_t d = decades.front().first; k < decades.size(); d += 10) {
        if (decades[k].first == d) {
          whole.push_back(decades[k++]);
        } else {
          whole.push_back({d, {0, 0}});
        }
      }
      decades.swap(whole);
    }
  }
  std::vector<Bar> bars;
  // Beyond the most a chart can show, the earliest decades share one bar.
  std::size_t first = 0;
  if (decades.size() > kMostDecades) {
    first = decades.size() - (kMostDecades - 1);
    Bar earlier;
    earlier.pick = Pick::kNothing;
    earlier.label = "before " + std::to_string(decades[first].first);
    for (std::size_t i = 0; i < first; ++i) {
      earlier.books += decades[i].second.first;
      earlier.pages += decades[i].second.second;
    }
    bars.push_back(earlier);
  }
  for (std::size_t i = first; i < decades.size(); ++i) {
    bars.push_back({std::to_string(decades[i].first) + "s", decades[i].second.first,
                    decades[i].second.second});
  }
  if (none.books > 0) bars.push_back(none);
  return bars;
}

}  // namespace

void AppendHtmlPage(const Book* books, int n, std::string& out,
                    std::vector<TextNotUtf8>* not_utf8) {
  std::uint64_t pages = 0;
  for (int i = 0; i < n; ++i) pages += books[i].pages;
  const std::string_view script = HtmlPageScript();
  const std::string_view style = HtmlPageStyle();

  // The table takes nearly all of the page: room for it at its usual size.
  out.reserve(out.size() + 16384 + static_cast<std::size_t>(n) * 256);
  Markup m(out);
  m << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src '"
    << CspHash(script) << "'; style-src '" << CspHash(style)
    << "'; base-uri 'none'; form-action 'none'\">\n"
    << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    << "<meta name=\"color-scheme\" content=\"light dark\">\n"
    << "<meta name=\"generator\" content=\"folioset-html\">\n<title>Books</title>\n<style>" << style
    << "</style>\n</head>\n<body>\n<header>\n<h1>Books</h1>\n<p class=\"n\">"
    << Plural(n, "book", "books") << ", "
    << Plural(static_cast<std::int64_t>(pages), "page", "pages") << " in all.</p>\n</header>\n"
    << "<main>\n";
  if (n == 0) {
    // Nothing to sort, filter or chart.
    m << "<p>The list is empty.</p>\n</main>\n</body>\n</html>\n";
    return;
  }

  // The books come first; the charts wait folded above them, one line.
  m << "<details id=\"charts\">\n<summary>Books per genre and per decade</summary>\n"
    << "<p>These charts count the whole list.</p>\n<div class=\"figures\">\n";
  PutBarChart(m, "genres", "Books per genre", "Genre", "genre", GenreBars(books, n));
  PutBarChart(m, "decades", "Books per decade of copyright", "Decade", "decade",
              DecadeBars(books, n));
  m << "</div>\n</details>\n";

  const bool long_list = n > kLongList;
  m << "<div id=\"filter\" role=\"search\" hidden>\n<label for=\"q\">Filter</label>\n"
    << "<input type=\"search\" id=\"q\" autocomplete=\"off\" spellcheck=\"false\" "
       "aria-describedby=\"q-how\">\n"
    << "<small id=\"q-how\">Books with all the words typed, in any field; letter case and "
       "accents do not count.</small>\n"
    << "<p id=\"shown\" role=\"status\"></p>\n"
    << "<button type=\"button\" id=\"all\" hidden>Every genre and decade</button>\n</div>\n"
    << "<table id=\"books\"";
  if (long_list) m << " class=\"long\" aria-rowcount=\"" << n + 1 << "\"";
  m << ">\n<caption>The list of " << Plural(n, "book", "books") << "</caption>\n<colgroup>";
  for (const BookField& f : kAllFields) m << "<col class=\"" << f.name << "\">";
  m << "</colgroup>\n<thead><tr" << (long_list ? " aria-rowindex=\"1\"" : "") << ">";
  for (const BookField& f : kAllFields) {
    m << "<th scope=\"col\" data-key=\"" << f.name << "\""
      << (f.kind == FieldKind::kNumber ? " class=\"number\"" : "") << ">" << Heading(f) << "</th>";
  }
  m << "</tr></thead>\n";

  // Rows are written into one buffer and appended a row at a time, in groups
  // that a browser can leave unlaid while they are out of view.
  char row[kRowMax];
  for (int i = 0; i < n; ++i) {
    if (i % kGroupRows == 0) out += i == 0 ? "<tbody>\n" : "</tbody>\n<tbody>\n";
    out.append(row, PutRow(books[i], long_list ? i + 2 : 0, row, not_utf8));
  }
  out += "</tbody>\n";
  m << "</table>\n</main>\n<script>" << script << "</script>\n</body>\n</html>\n";
}

}  // namespace folioset
