// The page writer in-process: what each hostile text becomes, bytes that are
// not UTF-8, unknown numbers, the charts' counts and what a click on a bar
// may pick, the empty list, and the Content-Security-Policy's hashes against
// the script and style the page carries. (An HTML checker reads the pages of
// the real program in its test.)
#include "exchange/html_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "books/book.h"
#include "exchange/sha256.h"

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

// The rows of the list, each as it is written between its <tr ...> and </tr>.
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  const std::size_t list = page.find("<table id=\"books\"");
  if (list == std::string::npos) return rows;
  const std::size_t end = page.find("</table>", list);
  for (std::size_t at = page.find("<tbody>", list); at < end; at = page.find("<tr", at + 1)) {
    if (page.compare(at, 3, "<tr") == 0) rows.push_back(Between(page, ">", "</tr>", at));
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

// The lengths where the padding changes: a tail that leaves room for the
// length (55), one that does not (56 to 63), whole blocks, and two blocks.
// Bytes above 0x7F too, which a signed char would spoil. The digests are
// those of coreutils' sha256sum for the same bytes.
TEST(Sha256Test, TheLengthsAroundEachBlocksEnd) {
  const std::pair<std::size_t, std::string> cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "65dba9b25c17024b3b46a3e60d2b2ea12a86745c1f8d6ae0fb7852ad5448e8f8"},
      {56, "b01da090cf22dc6b852691876ab6d6cc6eef43e4320b7ab76aee6eb21230f80d"},
      {63, "d7d92be6df7b74d98507e5eb04a716f47b33975265ccef5c6c04af8b24ace79c"},
      {64, "a18fe828dacca15efe68d147290582298c85d02ce35f5b02a0e3bc3f8ed8a3bb"},
      {119, "893496191d6892acd35b9c6c314b2bf97691e61d7907b0bfba7a9d637d7ecd02"},
      {120, "ea370ba20b7dc2d426c41f20cc22c082648238701fdcb93d2cd5b9e8569974b4"},
      {128, "f8f883d2daf4f781ec1f75c3526930a8a9ac2e3bc63d0696d65449b701a11bd3"},
  };
  for (const auto& [length, digest] : cases) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text += static_cast<char>('a' + i % 26 + (i % 3 == 0 ? 0x80 : 0));
    }
    EXPECT_EQ(Hex(Sha256(text)), digest) << length << " bytes";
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
// the only tags and attributes are those it writes itself (the script's
// text aside).
TEST(HtmlPageTest, NoTextAddsATagOrAttribute) {
  const std::string hostile[] = {"<script>document.title='pwned'</script>",
                                 "\"><img src=x onerror=alert(1)>",
                                 "<svg onload=alert(1)>",
                                 "<style>*{display:none}</style>",
                                 "<!-- <b>",
                                 "<title>x</title>",
                                 "x\" data-pick=\"genre"};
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
      "!DOCTYPE", "html",   "head",  "meta",    "title",    "style", "body",  "header",
      "h1",       "p",      "main",  "details", "summary",  "div",   "label", "input",
      "small",    "button", "table", "caption", "colgroup", "col",   "thead", "tr",
      "th",       "tbody",  "td",    "span",    "svg",      "rect",  "script"};
  const std::set<std::string> attributes = {"lang",         "charset",
                                            "http-equiv",   "content",
                                            "name",         "class",
                                            "id",           "role",
                                            "hidden",       "for",
                                            "type",         "autocomplete",
                                            "spellcheck",   "aria-describedby",
                                            "scope",        "data-key",
                                            "data-pick",    "data-unknown",
                                            "aria-hidden",  "width",
                                            "height",       "aria-rowcount",
                                            "aria-rowindex"};
  std::map<std::string, int> tags;
  std::map<std::string, int> pick_attributes;
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    std::size_t end = at + 1;
    if (page[end] == '/') ++end;
    std::size_t name_end = page.find_first_of(" >/", end);
    const std::string name = page.substr(end, name_end - end);
    EXPECT_EQ(allowed.count(name), 1u)
        << "a <" << name << "> in the page at " << at << ": " << page.substr(at, 60);
    ++tags[name];
    // Its attributes' names, each up to its '=', a space or the tag's end;
    // a value is quoted, and no quote in a text is left as it is.
    const std::size_t close = page.find('>', at);
    for (std::size_t k = name_end; k < close;) {
      while (k < close && (page[k] == ' ' || page[k] == '/')) ++k;
      if (k >= close) break;
      const std::size_t e = page.find_first_of("= />", k);
      const std::string attribute = page.substr(k, e - k);
      if (name != "!DOCTYPE") {
        EXPECT_EQ(attributes.count(attribute), 1u) << attribute << " at " << page.substr(at, 80);
      }
      if (attribute == "data-pick") ++pick_attributes[page.substr(e + 2, 5)];
      k = e;
      if (k < close && page[k] == '=') k = page.find('"', page.find('"', k) + 1) + 1;
    }
  }
  EXPECT_EQ(tags["script"], 2);  // <script> and </script>
  // A pick for each genre and decade, and no more.
  EXPECT_EQ(pick_attributes["genre"], 7);
  EXPECT_EQ(pick_attributes["decad"], 1);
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
  EXPECT_EQ(rows[0],
            Row("7", {"caf\xef\xbf\xbd", "ok \xc3\xa9", "", "\xc3\xa9\xef\xbf\xbd", "", "", ""}));
  EXPECT_EQ(rows[1], Row("3", {"fine", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate",
                               "\xef\xbf\xbd"
                               "A",
                               "\xef\xbf\xbd\xef\xbf\xbd", "", "", ""}));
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
  EXPECT_NE(page.find("<th scope=\"row\" data-pick=\"genre\">\xc3\xa9\xef\xbf\xbd</th>"),
            std::string::npos);
}

// A year, edition or page count of 0 was not given and shows blank; the
// book's number shows as it is stored, 0 too.
TEST(HtmlPageTest, RowsAreTheBooksInListOrderWithTheirStoredNumbers) {
  const std::string page =
      Page({{9, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412},
            {2, "", "", "", "", 0, 4294967295u, 4294967295u},
            {0, "Zero", "", "", "", 1999, 0, 0}});
  EXPECT_EQ(Rows(page),
            (std::vector<std::string>{Row("9", {"Dune", "Frank Herbert", "Chilton",
                                                "Science fiction", "1965", "1", "412"}),
                                      Row("2", {"", "", "", "", "", "4294967295", "4294967295"}),
                                      Row("0", {"Zero", "", "", "", "1999", "", ""})}));
  // Pages add up past 32 bits.
  EXPECT_NE(page.find("<p class=\"n\">3 books, 4294967707 pages in all.</p>"), std::string::npos);
  // The columns are the record's, each named in the address by its field.
  EXPECT_NE(
      page.find("<thead><tr><th scope=\"col\" data-key=\"number\" class=\"number\">No.</th>"
                "<th scope=\"col\" data-key=\"title\">Title</th>"
                "<th scope=\"col\" data-key=\"author\">Author</th>"
                "<th scope=\"col\" data-key=\"publisher\">Publisher</th>"
                "<th scope=\"col\" data-key=\"genre\">Genre</th>"
                "<th scope=\"col\" data-key=\"copyright\" class=\"number\">Copyright</th>"
                "<th scope=\"col\" data-key=\"edition\" class=\"number\">Edition</th>"
                "<th scope=\"col\" data-key=\"pages\" class=\"number\">Pages</th></tr></thead>"),
      std::string::npos);
}

// Rows come in tbody groups of 100, every one whole. A long list, whose
// groups are laid out only as they come into view, tells its size and each
// row its place; a shorter one is laid out whole and needs not.
TEST(HtmlPageTest, RowsComeInGroupsOfAHundred) {
  for (const int n : {1, 99, 100, 101, 1000, 1001, 5000}) {
    std::vector<Fields> books;
    for (int i = 1; i <= n; ++i) books.push_back({static_cast<std::uint32_t>(i), "T"});
    const std::string page = Page(books);
    const std::size_t list = page.find("<table id=\"books\"");
    std::size_t groups = 0;
    int index = 1;
    for (std::size_t at = page.find("<tbody>", list); at != std::string::npos;
         at = page.find("<tbody>", at + 1)) {
      const std::string group = Between(page, "<tbody>\n", "</tbody>", at);
      std::size_t rows = 0;
      for (std::size_t r = group.find("<tr"); r != std::string::npos;
           r = group.find("<tr", r + 1)) {
        ++rows;
        const std::string tag = group.substr(r, group.find('>', r) + 1 - r);
        EXPECT_EQ(tag, n > 1000 ? "<tr aria-rowindex=\"" + std::to_string(++index) + "\">" : "<tr>")
            << n << " books";
      }
      EXPECT_EQ(rows, static_cast<std::size_t>(std::min(100, n - 100 * static_cast<int>(groups))))
          << n << " books, group " << groups;
      ++groups;
    }
    EXPECT_EQ(groups, static_cast<std::size_t>((n + 99) / 100)) << n;
    EXPECT_EQ(Rows(page).size(), static_cast<std::size_t>(n));
    EXPECT_EQ(Between(page, "<table id=\"books\"", ">"),
              n > 1000 ? " class=\"long\" aria-rowcount=\"" + std::to_string(n + 1) + "\"" : "")
        << n;
  }
}

// ---- The charts --------------------------------------------------------------------------

// Each bar of a chart, in its order: "NAME: B books, P pages" and its bar's
// width; NAME ends in " (pick)" where a click on it keeps its books, and
// " (pick none)" where it keeps the books without one.
std::vector<std::pair<std::string, std::string>> Bars(const std::string& page,
                                                      const std::string& id) {
  std::vector<std::pair<std::string, std::string>> bars;
  const std::size_t start = page.find("<table class=\"chart\" id=\"" + id + "\">");
  if (start == std::string::npos) return bars;
  const std::size_t end = page.find("</table>", start);
  for (std::size_t at = page.find("<th scope=\"row\"", start); at < end;
       at = page.find("<th scope=\"row\"", at + 1)) {
    const std::string attributes = Between(page, "<th scope=\"row\"", ">", at);
    std::string name = Between(page, ">", "</th>", at);
    if (attributes.find("data-pick") != std::string::npos) {
      name += attributes.find("data-unknown") != std::string::npos ? " (pick none)" : " (pick)";
    }
    const std::string books = Between(page, "<span class=\"n\">", "</span>", at);
    const std::string pages = Between(page, "<td class=\"n\">", "</td>", at);
    bars.emplace_back(name + ": " + books + " books, " + pages + " pages",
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
  EXPECT_EQ(Bars(page, "genres"), (V{{"Fantasy (pick): 3 books, 410 pages", "100.0%"},
                                     {"Science fiction (pick): 1 books, 412 pages", "33.3%"},
                                     {"no genre (pick none): 1 books, 1000 pages", "33.3%"}}));
  // Empty decades within the span are there, so that a gap shows as a gap.
  EXPECT_EQ(Bars(page, "decades"), (V{{"1930s (pick): 2 books, 311 pages", "100.0%"},
                                      {"1940s (pick): 0 books, 0 pages", "0.0%"},
                                      {"1950s (pick): 1 books, 99 pages", "50.0%"},
                                      {"1960s (pick): 1 books, 412 pages", "50.0%"},
                                      {"no year (pick none): 1 books, 1000 pages", "50.0%"}}));
  // What the list can hold is not the reader's concern.
  EXPECT_EQ(page.find("of 5000"), std::string::npos);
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
  EXPECT_EQ(genres[0].first, "G135 (pick): 35 books, 70 pages");
  EXPECT_EQ(genres[29].first, "G106 (pick): 6 books, 12 pages");
  // 1 + 2 + ... + 5 books in the five genres left: no one genre to pick.
  EXPECT_EQ(genres[30].first, "5 other genres: 15 books, 30 pages");
  const auto decades = Bars(page, "decades");
  ASSERT_EQ(decades.size(), 30u);
  EXPECT_EQ(decades[0].first.rfind("before 1710: ", 0), 0u) << decades[0].first;
  EXPECT_EQ(decades[1].first.rfind("1710s (pick): ", 0), 0u) << decades[1].first;
  EXPECT_EQ(decades[29].first.rfind("1990s (pick): ", 0), 0u) << decades[29].first;
}

// The empty list says so, with no filter, headings or charts that would do
// nothing.
TEST(HtmlPageTest, TheEmptyListIsAPageThatSaysSo) {
  const std::string page = Page({});
  EXPECT_TRUE(Rows(page).empty());
  EXPECT_NE(page.find("<p class=\"n\">0 books, 0 pages in all.</p>"), std::string::npos);
  EXPECT_NE(page.find("<main>\n<p>The list is empty.</p>\n</main>"), std::string::npos);
  for (const char* absent : {"<table", "<details", "id=\"filter\"", "<script", "<button"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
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

}  // namespace
}  // namespace folioset::testing
