// The page writer in-process: what each hostile text becomes, bytes that are
// not UTF-8, the charts' counts, the empty list, the Content-Security-Policy's
// hashes against the script and style the page carries, and the page as an
// HTML checker (tidy) reads it.
#include "exchange/html_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "books/book.h"
#include "exchange/sha256.h"
#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

struct Fields {
  std::uint32_t number;
  std::string title, author = "", publisher = "", genre = "";
  std::uint32_t copyright = 0, edition = 0, pages = 0;
};

Book Make(const Fields& f) {
  Book b;
  std::memset(&b, 0, sizeof b);
  b.number = f.number;
  std::memcpy(b.title, f.title.data(), std::min(f.title.size(), sizeof b.title - 1));
  std::memcpy(b.author, f.author.data(), std::min(f.author.size(), sizeof b.author - 1));
  std::memcpy(b.publisher, f.publisher.data(),
              std::min(f.publisher.size(), sizeof b.publisher - 1));
  std::memcpy(b.genre, f.genre.data(), std::min(f.genre.size(), sizeof b.genre - 1));
  b.copyright = f.copyright;
  b.edition = f.edition;
  b.pages = f.pages;
  return b;
}

std::string Page(const std::vector<Fields>& fields, std::vector<TextNotUtf8>* not_utf8 = nullptr) {
  std::vector<Book> books;
  for (const Fields& f : fields) books.push_back(Make(f));
  std::string page;
  AppendHtmlPage(books.data(), static_cast<int>(books.size()), page, not_utf8);
  return page;
}

std::string Between(const std::string& s, const std::string& from, const std::string& to,
                    std::size_t start = 0) {
  const std::size_t a = s.find(from, start);
  if (a == std::string::npos) return "<none>";
  const std::size_t b = s.find(to, a + from.size());
  if (b == std::string::npos) return "<none>";
  return s.substr(a + from.size(), b - a - from.size());
}

// The page's rows, each as it is written between <tr> and </tr>.
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  const std::size_t body = page.find("</thead>");
  for (std::size_t at = page.find("<tr><td>", body); at != std::string::npos;
       at = page.find("<tr><td>", at + 1)) {
    rows.push_back(Between(page, "<tr>", "</tr>", at));
  }
  return rows;
}

std::string Row(const std::string& number, const std::vector<std::string>& cells) {
  std::string row = "<td>" + number + "</td>";
  for (const std::string& c : cells) row += "<td>" + c + "</td>";
  return row;
}

// ---- SHA-256 and Base64 ---------------------------------------------------------

std::string Hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

TEST(Sha256Test, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(Hex(Sha256(text)), digest) << text.size();
}

// Every length around the one and two block tails, against coreutils.
TEST(Sha256Test, EveryLengthUpToThreeBlocksMatchesSha256sum) {
  TempDir dir;
  std::string text;
  for (int n = 0; n <= 3 * 64 + 1; ++n) {
    WriteFile(dir.File("in"), text);
    const RunResult r = RunProgram("/usr/bin/sha256sum", {"in"}, dir.path(), "");
    if (r.exit_status != 0) GTEST_SKIP() << "sha256sum cannot be run: " << r.errors;
    EXPECT_EQ(Hex(Sha256(text)), r.output.substr(0, 64)) << n << " bytes";
    text += static_cast<char>('a' + n % 26 + (n % 3 == 0 ? 0x80 : 0));
  }
}

TEST(Sha256Test, Base64OfTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text) << bytes;
  EXPECT_EQ(CspHash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// ---- The texts ------------------------------------------------------------------------

// Each text as the page writes it, in every one of the four fields.
TEST(HtmlPageTest, EveryTextIsEscapedWhereverItGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"' onmouseover='alert(1)", "&#39; onmouseover=&#39;alert(1)"},
      {"Tom & Jerry &amp; &lt;", "Tom &amp; Jerry &amp;amp; &amp;lt;"},
      {"</td></tr></tbody></table><!--",
       "&lt;/td&gt;&lt;/tr&gt;&lt;/tbody&gt;&lt;/table&gt;&lt;!--"},
      {"</script><script>", "&lt;/script&gt;&lt;script&gt;"},
      // Controls other than TAB show as their pictures: CR as U+240D.
      {"a\rb\nc\td\x01\x1f\x7f",
       "a\xe2\x90\x8d"
       "b\xe2\x90\x8a"
       "c\td\xe2\x90\x81\xe2\x90\x9f\xe2\x90\xa1"},
      // UTF-8 passes as it is; C1 controls and noncharacters do not.
      {"\xc3\x89mile \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
       "\xc3\x89mile \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"},
      {"\xc2\x85 \xef\xbf\xbe \xef\xb7\x90", "\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd"},
      {std::string(199, '"'),
       [] {
         std::string s;
         for (int i = 0; i < 199; ++i) s += "&quot;";
         return s;
       }()},
  };
  for (const auto& [text, shown] : cases) {
    // Texts that fit go into all four fields; a longer one fits the title alone.
    const bool fits = text.size() < kGenreSize;
    const std::string other = fits ? text : "";
    const std::string page = Page({{1, text, other, other, other, 1999, 1, 1}});
    const std::string other_shown = fits ? shown : "";
    EXPECT_EQ(Rows(page), std::vector<std::string>{Row("1", {shown, other_shown, other_shown,
                                                             other_shown, "1999", "1", "1"})})
        << text;
  }
}

// The markup of the page is the writer's alone: whatever the books hold,
// the only tags are those it writes itself (the script's text aside).
TEST(HtmlPageTest, NoTextAddsATagOrAttribute) {
  const std::string hostile[] = {"<script>document.title='pwned'</script>",
                                 "\"><img src=x onerror=alert(1)>",
                                 "<svg onload=alert(1)>",
                                 "<style>*{display:none}</style>",
                                 "<!-- <b>",
                                 "<title>x</title>"};
  std::vector<Fields> books;
  std::uint32_t n = 0;
  for (const std::string& h : hostile) {
    ++n;
    books.push_back({n, h, h, h, h, 1900 + n, n, n});
  }
  std::string page = Page(books);
  // The script and the style are the constants below; what is left is markup.
  const std::string script = std::string(HtmlPageScript());
  const std::string style = std::string(HtmlPageStyle());
  ASSERT_NE(page.find(script), std::string::npos);
  page.erase(page.find(script), script.size());
  page.erase(page.find(style), style.size());
  const std::set<std::string> allowed = {
      "!DOCTYPE", "html",    "head",  "meta",  "title",  "style",      "body",    "header",   "h1",
      "p",        "section", "h2",    "div",   "figure", "figcaption", "svg",     "desc",     "g",
      "text",     "rect",    "label", "input", "small",  "table",      "caption", "colgroup", "col",
      "thead",    "tr",      "th",    "tbody", "td",     "script"};
  std::map<std::string, int> scripts;
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    std::size_t end = at + 1;
    if (page[end] == '/') ++end;
    const std::size_t name_end = page.find_first_of(" >/", end);
    const std::string name = page.substr(end, name_end - end);
    EXPECT_EQ(allowed.count(name), 1u)
        << "a <" << name << "> in the page at " << at << ": " << page.substr(at, 60);
    ++scripts[name];
  }
  EXPECT_EQ(scripts["script"], 2);  // <script> and </script>
  EXPECT_EQ(page.find("onerror"), page.find("onerror=alert(1)&gt;"));
  for (const std::string& h : hostile) EXPECT_EQ(page.find(h), std::string::npos) << h;
}

TEST(HtmlPageTest, BytesThatAreNotUtf8ShowAsReplacementCharactersAndAreNamed) {
  std::vector<TextNotUtf8> found;
  const std::string page = Page({{7, "caf\xe9", "ok \xc3\xa9", "", "\xc3\xa9\xc3"},
                                 {3, "fine", "\xed\xa0\x80 surrogate",
                                  "\xe2\x82"
                                  "A",
                                  "\xff\xfe"}},
                                &found);
  const std::vector<std::string> rows = Rows(page);
  ASSERT_EQ(rows.size(), 2u);
  // One U+FFFD for each byte sequence a browser would replace as one.
  EXPECT_EQ(rows[0], Row("7", {"caf\xef\xbf\xbd", "ok \xc3\xa9", "", "\xc3\xa9\xef\xbf\xbd", "0",
                               "0", "0"}));
  EXPECT_EQ(rows[1], Row("3", {"fine", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate",
                               "\xef\xbf\xbd"
                               "A",
                               "\xef\xbf\xbd\xef\xbf\xbd", "0", "0", "0"}));
  struct Expected {
    std::uint32_t number;
    std::string field;
    std::size_t at;
    unsigned char byte;
  };
  const Expected expected[] = {{7, "title", 3, 0xe9},
                               {7, "genre", 2, 0xc3},
                               {3, "author", 0, 0xed},
                               {3, "publisher", 0, 0xe2},
                               {3, "genre", 0, 0xff}};
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].number, expected[i].number) << i;
    EXPECT_EQ(found[i].field, expected[i].field) << i;
    EXPECT_EQ(found[i].at, expected[i].at) << i;
    EXPECT_EQ(found[i].byte, expected[i].byte) << i;
  }
  // A genre's chart label is the same text; it is named once, for its field.
  EXPECT_NE(page.find("<title>\xc3\xa9\xef\xbf\xbd: 1 book, 0 pages</title>"), std::string::npos);
}

TEST(HtmlPageTest, RowsAreTheBooksInListOrderWithTheirStoredNumbers) {
  const std::string page =
      Page({{9, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412},
            {2, "", "", "", "", 0, 4294967295u, 4294967295u}});
  EXPECT_EQ(
      Rows(page),
      (std::vector<std::string>{
          Row("9", {"Dune", "Frank Herbert", "Chilton", "Science fiction", "1965", "1", "412"}),
          Row("2", {"", "", "", "", "0", "4294967295", "4294967295"})}));
  // Pages add up past 32 bits.
  EXPECT_NE(page.find("<p>2 books, 4294967707 pages in all.</p>"), std::string::npos);
}

// Rows come in tbody groups of 100, every one whole.
TEST(HtmlPageTest, RowsComeInGroupsOfAHundred) {
  for (const int n : {1, 99, 100, 101, 5000}) {
    std::vector<Fields> books;
    for (int i = 1; i <= n; ++i) books.push_back({static_cast<std::uint32_t>(i), "T"});
    const std::string page = Page(books);
    std::size_t groups = 0;
    for (std::size_t at = page.find("<tbody>"); at != std::string::npos;
         at = page.find("<tbody>", at + 1)) {
      const std::string group = Between(page, "<tbody>\n", "</tbody>", at);
      std::size_t rows = 0;
      for (std::size_t r = group.find("<tr>"); r != std::string::npos;
           r = group.find("<tr>", r + 1))
        ++rows;
      EXPECT_EQ(rows, static_cast<std::size_t>(std::min(100, n - 100 * static_cast<int>(groups))))
          << n << " books, group " << groups;
      ++groups;
    }
    EXPECT_EQ(groups, static_cast<std::size_t>((n + 99) / 100)) << n;
    EXPECT_EQ(Rows(page).size(), static_cast<std::size_t>(n));
  }
}

// ---- The charts --------------------------------------------------------------------------

// Each bar's <title>, in the chart's order, and its bar's width.
std::vector<std::pair<std::string, std::string>> Bars(const std::string& page,
                                                      const std::string& id) {
  std::vector<std::pair<std::string, std::string>> bars;
  const std::size_t start = page.find("<figcaption id=\"" + id + "-c\">");
  const std::size_t end = page.find("</svg>", start);
  for (std::size_t at = page.find("<g><title>", start); at < end;
       at = page.find("<g><title>", at + 1)) {
    bars.emplace_back(Between(page, "<title>", "</title>", at),
                      Between(page, "width=\"", "\"", page.find("<rect", at)));
  }
  return bars;
}

TEST(HtmlPageTest, ChartsCountBooksAndPagesPerGenreAndDecade) {
  const std::string page = Page({{1, "A", "", "", "Fantasy", 1937, 1, 310},
                                 {2, "B", "", "", "Science fiction", 1965, 1, 412},
                                 {3, "C", "", "", "Fantasy", 1954, 1, 99},
                                 {4, "D", "", "", "", 0, 1, 1000},
                                 {5, "E", "", "", "Fantasy", 1939, 1, 1}});
  using V = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Bars(page, "genres"), (V{{"Fantasy: 3 books, 410 pages", "58.0%"},
                                     {"Science fiction: 1 book, 412 pages", "19.3%"},
                                     {"no genre: 1 book, 1000 pages", "19.3%"}}));
  // Empty decades within the span are there, so that a gap shows as a gap.
  EXPECT_EQ(Bars(page, "decades"), (V{{"1930s: 2 books, 311 pages", "58.0%"},
                                      {"1940s: 0 books, 0 pages", "0.0%"},
                                      {"1950s: 1 book, 99 pages", "29.0%"},
                                      {"1960s: 1 book, 412 pages", "29.0%"},
                                      {"no year: 1 book, 1000 pages", "29.0%"}}));
  EXPECT_EQ(Between(page, "<desc id=\"genres-d\">", "</desc>"),
            "Fantasy: 3 books; Science fiction: 1 book; no genre: 1 book.");
  EXPECT_EQ(Between(page, "<desc id=\"totals-d\">", "</desc>"),
            "5 books of the 5000 the list can hold; 1822 pages in all, 364 a book on average.");
  EXPECT_EQ(Bars(page, "totals")[0], (std::pair<std::string, std::string>{
                                         "5 books of the 5000 the list can hold", "58.0%"}));
}

TEST(HtmlPageTest, ChartsGroupWhatTheyCannotShowOneByOne) {
  std::vector<Fields> books;
  // 35 genres, genre k held by k books; 40 decades from 1600.
  std::uint32_t n = 0;
  for (int k = 1; k <= 35; ++k) {
    for (int i = 0; i < k; ++i) {
      ++n;
      books.push_back({n, "T", "", "", "G" + std::to_string(100 + k), 1600 + 10 * (n % 40), 1, 2});
    }
  }
  const std::string page = Page(books);
  const auto genres = Bars(page, "genres");
  ASSERT_EQ(genres.size(), 31u);
  EXPECT_EQ(genres[0].first, "G135: 35 books, 70 pages");
  EXPECT_EQ(genres[29].first, "G106: 6 books, 12 pages");
  // 1 + 2 + ... + 5 books in the five genres left.
  EXPECT_EQ(genres[30].first, "5 other genres: 15 books, 30 pages");
  const auto decades = Bars(page, "decades");
  ASSERT_EQ(decades.size(), 30u);
  EXPECT_EQ(decades[0].first.rfind("before 1710: ", 0), 0u) << decades[0].first;
  EXPECT_EQ(decades[1].first.rfind("1710s: ", 0), 0u) << decades[1].first;
  EXPECT_EQ(decades[29].first.rfind("1990s: ", 0), 0u) << decades[29].first;
}

TEST(HtmlPageTest, TheEmptyListIsAPageThatSaysSo) {
  const std::string page = Page({});
  EXPECT_TRUE(Rows(page).empty());
  EXPECT_EQ(page.find("<tbody>"), std::string::npos);
  EXPECT_NE(page.find("<p>0 books, 0 pages in all.</p>"), std::string::npos);
  EXPECT_NE(page.find("<caption>The list of 0 books</caption>"), std::string::npos);
  EXPECT_NE(page.find("<p>The list is empty.</p>"), std::string::npos);
  EXPECT_EQ(Between(page, "<desc id=\"genres-d\">", "</desc>"), "No books.");
  EXPECT_EQ(Between(page, "<desc id=\"decades-d\">", "</desc>"), "No books.");
}

// The policy names the script and the style the page carries by their
// hashes, and nothing else may run or load.
TEST(HtmlPageTest, ThePolicyAllowsExactlyThePagesScriptAndStyle) {
  const std::string page = Page({{1, "A"}});
  const std::string policy =
      Between(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">");
  const std::string script = Between(page, "<script>", "</script>");
  const std::string style = Between(page, "<style>", "</style>");
  EXPECT_EQ(script, HtmlPageScript());
  EXPECT_EQ(style, HtmlPageStyle());
  EXPECT_EQ(policy, "default-src 'none'; script-src '" + CspHash(script) + "'; style-src '" +
                        CspHash(style) + "'; base-uri 'none'; form-action 'none'");
  // One script and one style sheet, and no handler or style attribute.
  EXPECT_EQ(page.find("<script", page.find("<script>") + 1), std::string::npos);
  EXPECT_EQ(page.find("<style", page.find("<style>") + 1), std::string::npos);
  std::string markup = page;
  markup.erase(markup.find(script), script.size());
  markup.erase(markup.find(style), style.size());
  EXPECT_EQ(markup.find(" style="), std::string::npos);
  // " on" and letters, then "=": an event handler's attribute.
  for (std::size_t at = markup.find(" on"); at != std::string::npos;
       at = markup.find(" on", at + 1)) {
    std::size_t end = at + 3;
    while (end < markup.size() && markup[end] >= 'a' && markup[end] <= 'z') ++end;
    EXPECT_FALSE(end > at + 3 && end < markup.size() && markup[end] == '=')
        << markup.substr(at, 40);
  }
}

// ---- An HTML checker --------------------------------------------------------------------

TEST(HtmlPageTest, TidyFindsNothingToSayAboutThePage) {
  const char* tidy = "/usr/bin/tidy";
  if (::access(tidy, X_OK) != 0) {
    GTEST_SKIP()
        << "tidy is not installed, so no HTML checker reads the page: apt-get install tidy";
  }
  std::vector<Fields> many;
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    many.push_back({i, "Title <" + std::to_string(i) + "> & \"more\"", "Author's", "P\rQ",
                    "G" + std::to_string(i % 30), 1800 + i % 230, 1, i});
  }
  const std::pair<const char*, std::vector<Fields>> cases[] = {
      {"empty", {}},
      {"one book", {{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412}}},
      {"hostile",
       {{1, "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "caf\xe9 \x01",
         "\xc2\x85", 0, 0, 0}}},
      {"5000 books", many},
  };
  TempDir dir;
  for (const auto& [name, books] : cases) {
    WriteFile(dir.File("page.html"), Page(books));
    RunOptions options;
    options.timeout_seconds = 120;
    const RunResult r = RunProgram(tidy, {"-q", "-e", "--show-warnings", "yes", "page.html"},
                                   dir.path(), "", options);
    EXPECT_EQ(r.exit_status, 0) << name << ":\n" << r.errors.substr(0, 2000);
    EXPECT_EQ(r.errors, "") << name;
  }
}

}  // namespace
}  // namespace folioset::testing
