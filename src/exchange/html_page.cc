#include "exchange/html_page.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "books/book_table.h"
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
constexpr char kEllipsis[] = "\xE2\x80\xA6";     // U+2026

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

// How many bytes from `p` (of `n`) form one UTF-8 character, or, as a
// negative number, how many form the longest start of one that is not
// completed (the "maximal subpart" a browser replaces by one U+FFFD).
int Utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  if (n < 2 || p[1] < low || p[1] > high) return -1;
  for (int k = 2; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= n || (p[k] & 0xC0) != 0x80) return -k;
  }
  return length;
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
constexpr std::size_t TextMax(std::size_t size) { return 6 * size + sizeof kEllipsis; }

// Writes the text (its bytes up to the first zero, at most `size`) at `out`,
// fit for element content and quoted attribute values alike, and returns the
// end. At most `chars` characters are written; a text cut short ends in an
// ellipsis. Where given, `bad` is set to the offset of the first byte that is
// not UTF-8 (left as it is if there is none).
char* PutText(const char* text, std::size_t size, char* out,
              std::size_t chars = std::numeric_limits<std::size_t>::max(),
              std::size_t* bad = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = strnlen(text, size);
  std::size_t i = 0;
  for (std::size_t written = 0; i < n && written < chars; ++written) {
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
    const int length = Utf8Length(p + i, n - i);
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
  if (i < n) out = Put(kEllipsis, out);
  return out;
}

char* PutNumber(std::uint64_t v, char* out) { return std::to_chars(out, out + 20, v).ptr; }

// ---- The table --------------------------------------------------------------------

struct Column {
  const char* key;   // its name in the address: #sort=KEY
  const char* name;  // its heading
  bool number;
};

constexpr Column kColumns[] = {
    {"number", "No.", true},           {"title", "Title", false}, {"author", "Author", false},
    {"publisher", "Publisher", false}, {"genre", "Genre", false}, {"copyright", "Copyright", true},
    {"edition", "Edition", true},      {"pages", "Pages", true},
};

// Rows a tbody holds: some screenfuls, so that a few groups fill the view.
constexpr int kGroupRows = 100;

// One row: the markup and four texts at their longest, and four numbers.
constexpr std::size_t kRowMax = 64 + 8 * 10 + TextMax(kTitleSize) + TextMax(kAuthorSize) +
                                TextMax(kPublisherSize) + TextMax(kGenreSize);

char* PutRow(const Book& b, char* out, std::vector<TextNotUtf8>* not_utf8) {
  const std::pair<const char*, std::size_t> texts[] = {{b.title, sizeof b.title},
                                                       {b.author, sizeof b.author},
                                                       {b.publisher, sizeof b.publisher},
                                                       {b.genre, sizeof b.genre}};
  out = Put("<tr><td>", out);
  out = PutNumber(b.number, out);
  for (std::size_t f = 0; f < 4; ++f) {
    out = Put("</td><td>", out);
    std::size_t bad = std::string_view::npos;
    out = PutText(texts[f].first, texts[f].second, out, std::numeric_limits<std::size_t>::max(),
                  &bad);
    if (bad != std::string_view::npos && not_utf8 != nullptr) {
      not_utf8->push_back(
          {b.number, kColumns[f + 1].key, bad, static_cast<unsigned char>(texts[f].first[bad])});
    }
  }
  for (const std::uint32_t v : {b.copyright, b.edition, b.pages}) {
    out = Put("</td><td>", out);
    out = PutNumber(v, out);
  }
  return Put("</td></tr>\n", out);
}

// ---- Charts ---------------------------------------------------------------------

// A figure's page text is built in a string: charts are small beside the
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
  // A book's text, escaped, cut to `chars` characters.
  Markup& Text(std::string_view text, std::size_t chars = std::numeric_limits<std::size_t>::max()) {
    char buffer[TextMax(kTitleSize)];
    out_.append(buffer, PutText(text.data(), std::min(text.size(), kTitleSize - 1), buffer, chars));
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

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Bar {
  std::string label;  // raw bytes for a genre, escaped when written
  std::string title;  // what the bar stands for, in full (raw too)
  std::uint64_t books = 0;
  std::uint64_t pages = 0;
  bool other = false;  // a bar for what the chart groups: no genre, other genres, no year
};

constexpr int kRowHeight = 21;
constexpr int kBarHeight = 14;
// Bars start after the labels' column and take at most this share of the
// width, which leaves room for their count at any width the page gives.
constexpr double kBarShare = 58.0;

// A horizontal bar chart of books, with an id for its text alternative, a
// <title> on every bar, and labels `label_px` wide.
void PutBarChart(Markup& m, const char* id, const char* caption, const std::vector<Bar>& bars,
                 int label_px, std::size_t label_chars) {
  std::uint64_t most = 0;
  for (const Bar& bar : bars) most = std::max(most, bar.books);
  m << "<figure>\n<figcaption id=\"" << id << "-c\">" << caption << "</figcaption>\n";
  const int height = std::max<int>(1, static_cast<int>(bars.size())) * kRowHeight;
  m << "<svg role=\"img\" tabindex=\"0\" aria-labelledby=\"" << id << "-c " << id
    << "-d\" width=\"100%\" height=\"" << height << "\">\n<desc id=\"" << id << "-d\">";
  if (bars.empty()) m << "No books.";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    m.Text(bars[i].title) << ": " << Count(bars[i].books, "book", "books")
                          << (i + 1 < bars.size() ? "; " : ".");
  }
  m << "</desc>\n";
  if (bars.empty()) m << "<text x=\"0\" y=\"15\">No books</text>\n";
  int y = 0;
  for (const Bar& bar : bars) {
    const double share = most == 0 ? 0 : kBarShare * static_cast<double>(bar.books) / most;
    m << "<g><title>";
    m.Text(bar.title) << ": " << Count(bar.books, "book", "books") << ", "
                      << Count(bar.pages, "page", "pages") << "</title>";
    m << "<text x=\"0\" y=\"" << y + 15 << "\">";
    m.Text(bar.label, label_chars) << "</text>";
    m << "<rect class=\"" << (bar.other ? "other" : "bar") << "\" x=\"" << label_px << "\" y=\""
      << y + 3 << "\" width=\"";
    m.Percent(share) << "\" height=\"" << kBarHeight << "\"/>";
    m << "<text x=\"";
    m.Percent(share) << "\" dx=\"" << label_px + 5 << "\" y=\"" << y + 15 << "\">" << bar.books
                     << "</text></g>\n";
    y += kRowHeight;
  }
  m << "</svg>\n</figure>\n";
}

constexpr std::size_t kMostGenres = 30;
constexpr std::size_t kMostDecades = 30;

std::string_view Field(const char* text, std::size_t size) { return {text, strnlen(text, size)}; }

std::vector<Bar> GenreBars(const Book* books, int n) {
  struct Tally {
    std::uint64_t books = 0, pages = 0;
  };
  std::unordered_map<std::string_view, Tally> genres;
  for (int i = 0; i < n; ++i) {
    Tally& t = genres[Field(books[i].genre, sizeof books[i].genre)];
    ++t.books;
    t.pages += books[i].pages;
  }
  std::vector<std::pair<std::string_view, Tally>> named;
  Bar none{"no genre", "no genre"};
  none.other = true;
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
    bars.push_back({std::string(genre), std::string(genre), tally.books, tally.pages});
  }
  if (named.size() > kMostGenres) {
    Bar rest;
    rest.other = true;
    const std::size_t others = named.size() - kMostGenres;
    rest.label = rest.title = Count(others, "other genre", "other genres");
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
  Bar none{"no year", "no year"};
  none.other = true;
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
    earlier.other = true;
    earlier.label = "earlier";
    earlier.title = "before " + std::to_string(decades[first].first);
    for (std::size_t i = 0; i < first; ++i) {
      earlier.books += decades[i].second.first;
      earlier.pages += decades[i].second.second;
    }
    bars.push_back(earlier);
  }
  for (std::size_t i = first; i < decades.size(); ++i) {
    const std::string name = std::to_string(decades[i].first) + "s";
    bars.push_back({name, name, decades[i].second.first, decades[i].second.second});
  }
  if (none.books > 0) bars.push_back(none);
  return bars;
}

// The list's size against the most it can hold, and its pages.
void PutTotals(Markup& m, int n, std::uint64_t pages) {
  const double share = kBarShare * n / kMaxBooks;
  m << "<figure>\n<figcaption id=\"totals-c\">Books and pages</figcaption>\n"
    << "<svg role=\"img\" tabindex=\"0\" aria-labelledby=\"totals-c totals-d\" width=\"100%\" "
       "height=\""
    << 2 * kRowHeight << "\">\n<desc id=\"totals-d\">" << Count(n, "book", "books") << " of the "
    << kMaxBooks << " the list can hold; " << Count(pages, "page", "pages") << " in all";
  if (n > 0) m << ", " << (pages + n / 2) / n << " a book on average";
  m << ".</desc>\n<g><title>" << Count(n, "book", "books") << " of the " << kMaxBooks
    << " the list can hold</title><text x=\"0\" y=\"15\">Books</text>"
    << "<rect class=\"track\" x=\"64\" y=\"3\" width=\"";
  m.Percent(kBarShare) << "\" height=\"" << kBarHeight << "\"/><rect class=\"bar\" x=\"64\" "
                       << "y=\"3\" width=\"";
  m.Percent(share) << "\" height=\"" << kBarHeight << "\"/><text x=\"";
  m.Percent(kBarShare) << "\" dx=\"69\" y=\"15\">" << n << " of " << kMaxBooks << "</text></g>\n";
  m << "<g><title>" << Count(pages, "page", "pages") << " in all</title><text x=\"0\" y=\""
    << kRowHeight + 15 << "\">Pages</text><text x=\"64\" y=\"" << kRowHeight + 15 << "\">" << pages
    << " in all";
  if (n > 0) m << ", " << (pages + n / 2) / n << " a book on average";
  m << "</text></g>\n</svg>\n</figure>\n";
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
    << "</style>\n</head>\n<body>\n<header>\n<h1>Books</h1>\n<p>" << Count(n, "book", "books")
    << ", " << Count(pages, "page", "pages") << " in all.</p>\n</header>\n";

  m << "<section aria-labelledby=\"pictures\">\n<h2 id=\"pictures\">The list in pictures</h2>\n"
    << "<div class=\"figures\">\n";
  PutTotals(m, n, pages);
  PutBarChart(m, "genres", "Books per genre", GenreBars(books, n), 120, 16);
  PutBarChart(m, "decades", "Books per decade of copyright", DecadeBars(books, n), 64, 8);
  m << "</div>\n</section>\n";

  m << "<section aria-labelledby=\"list\">\n<h2 id=\"list\">The list</h2>\n"
    << "<div id=\"filter\" role=\"search\" hidden>\n<label for=\"q\">Filter</label>\n"
    << "<input type=\"search\" id=\"q\" autocomplete=\"off\" spellcheck=\"false\" "
       "aria-describedby=\"q-how\">\n"
    << "<small id=\"q-how\">Books with all the words typed, in any field; letter case and "
       "accents do not count.</small>\n"
    << "<p id=\"shown\" role=\"status\"></p>\n</div>\n"
    << "<table id=\"books\">\n<caption>The list of " << Count(n, "book", "books")
    << "</caption>\n<colgroup>";
  for (const Column& c : kColumns) m << "<col class=\"" << c.key << "\">";
  m << "</colgroup>\n<thead><tr>";
  for (const Column& c : kColumns) {
    m << "<th scope=\"col\" data-key=\"" << c.key << "\"" << (c.number ? " class=\"number\"" : "")
      << ">" << c.name << "</th>";
  }
  m << "</tr></thead>\n";

  // Rows are written into one buffer and appended a row at a time, in groups
  // that a browser can leave unlaid while they are out of view.
  char row[kRowMax];
  for (int i = 0; i < n; ++i) {
    if (i % kGroupRows == 0) out += i == 0 ? "<tbody>\n" : "</tbody>\n<tbody>\n";
    out.append(row, PutRow(books[i], row, not_utf8));
  }
  if (n > 0) out += "</tbody>\n";
  m << "</table>\n";
  if (n == 0) m << "<p>The list is empty.</p>\n";
  m << "</section>\n<script>" << script << "</script>\n</body>\n</html>\n";
}

}  // namespace folioset
