// The page writer fed arbitrary books: the input is records as the data file
// holds them (608 bytes each, the last one padded with zeros), at most 64.
// Whatever the texts hold, the page must have exactly the markup of the same
// list with tame texts (no text adds an element or an attribute), must be
// well-formed UTF-8 with no control character but tab and newline, and its
// counts, rows and charts must agree with the books.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/html_page.h"
#include "fuzz_check.h"

namespace folioset {
namespace {

constexpr std::size_t kMostBooks = 64;

// The page's markup alone: each tag's name and its attributes' names, in
// order, its texts, attribute values, script and style left out.
std::string Skeleton(const std::string& page) {
  std::string out;
  std::size_t at = 0;
  while ((at = page.find('<', at)) != std::string::npos) {
    std::size_t k = at + 1;
    const std::size_t name_end = page.find_first_of(" >", k);
    FUZZ_CHECK(name_end != std::string::npos);
    const std::string name = page.substr(k, name_end - k);
    out += "<" + name;
    k = name_end;
    while (page[k] != '>') {
      if (page[k] == ' ' || page[k] == '/') {
        ++k;
        continue;
      }
      const std::size_t end = page.find_first_of("= />", k);
      FUZZ_CHECK(end != std::string::npos);
      out += " " + page.substr(k, end - k);
      k = end;
      if (page[k] == '=') {
        FUZZ_CHECK(page[k + 1] == '"');
        k = page.find('"', k + 2);
        FUZZ_CHECK(k != std::string::npos);
        ++k;
      }
    }
    out += ">";
    at = k + 1;
    // The script's and style's text is the writer's own, the same in every page.
    if (name == "script" || name == "style") {
      at = page.find("</" + name + ">", at);
      FUZZ_CHECK(at != std::string::npos);
    }
  }
  return out;
}

// The numbers of the `n` rows of the chart with `id`: (books, pages) each,
// and its row labels.
struct Chart {
  std::vector<std::string> labels;
  std::vector<std::uint64_t> books, pages;
};

Chart ReadChart(const std::string& page, const std::string& id) {
  Chart chart;
  const std::size_t start = page.find("<table class=\"chart\" id=\"" + id + "\">");
  FUZZ_CHECK(start != std::string::npos);
  const std::size_t end = page.find("</table>", start);
  for (std::size_t at = page.find("<th scope=\"row\"", start); at < end;
       at = page.find("<th scope=\"row\"", at + 1)) {
    const std::size_t label = page.find('>', at) + 1;
    chart.labels.push_back(page.substr(label, page.find("</th>", label) - label));
    const std::size_t books = page.find("<span class=\"n\">", at) + 16;
    chart.books.push_back(std::stoull(page.substr(books, 20)));
    const std::size_t pages = page.find("<td class=\"n\">", at) + 14;
    chart.pages.push_back(std::stoull(page.substr(pages, 20)));
  }
  return chart;
}

std::uint64_t Sum(const std::vector<std::uint64_t>& v) {
  std::uint64_t s = 0;
  for (const std::uint64_t x : v) s += x;
  return s;
}

std::string PageOf(const std::vector<Book>& books) {
  std::string page;
  AppendHtmlPage(books.data(), static_cast<int>(books.size()), page);
  return page;
}

void CheckCounts(const std::string& page, const std::vector<Book>& books) {
  std::uint64_t pages = 0;
  for (const Book& b : books) pages += b.pages;
  const std::size_t n = books.size();
  const std::string head = std::to_string(n) + (n == 1 ? " book, " : " books, ") +
                           std::to_string(pages) + (pages == 1 ? " page" : " pages") + " in all.";
  FUZZ_CHECK(page.find("<p class=\"n\">" + head + "</p>") != std::string::npos);
  if (n == 0) return;
  std::size_t rows = 0;
  for (std::size_t at = page.find("<table id=\"books\""); at != std::string::npos;
       at = page.find("<tr", at + 1)) {
    rows += page.compare(at, 4, "<tr>") == 0 || page.compare(at, 4, "<tr ") == 0;
  }
  FUZZ_CHECK(rows == n + 1);  // and the headings' row
  for (const char* id : {"genres", "decades"}) {
    const Chart chart = ReadChart(page, id);
    FUZZ_CHECK(Sum(chart.books) == n);
    FUZZ_CHECK(Sum(chart.pages) == pages);
  }
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  std::vector<Book> books;
  for (std::size_t at = 0; at < size && books.size() < kMostBooks; at += sizeof(Book)) {
    Book b;
    std::memset(&b, 0, sizeof b);
    std::memcpy(&b, data + at, std::min(sizeof b, size - at));
    books.push_back(b);
  }
  const std::string page = PageOf(books);

  // Well-formed UTF-8, and no control character a page's text may not hold.
  FUZZ_CHECK(Utf8ErrorAt(page) == page.size());
  for (const char c : page)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t');

  // The same list with tame texts: each text a letter, each genre a name of
  // its own, so that the charts group the books as before.
  std::vector<Book> tame = books;
  std::map<std::string_view, int> genres;
  for (std::size_t i = 0; i < books.size(); ++i) {
    for (const BookField& f : kTextFields) {
      const std::string_view text = TextView(books[i], f);
      char* to = TextOf(tame[i], f);
      std::memset(to, 0, f.size);
      if (text.empty()) continue;
      if (f.name == kBookFields[4].name) {
        const auto [it, added] = genres.emplace(text, static_cast<int>(genres.size()));
        const std::string name = "g" + std::to_string(it->second);
        std::memcpy(to, name.data(), name.size());
      } else {
        to[0] = 't';
      }
    }
  }
  const std::string tame_page = PageOf(tame);
  FUZZ_CHECK(Skeleton(page) == Skeleton(tame_page));
  CheckCounts(page, books);
  CheckCounts(tame_page, tame);

  // Each genre's own bar, with its books and pages.
  if (!books.empty()) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> tally;
    for (const Book& b : tame) {
      auto& t = tally[b.genre[0] == '\0' ? "no genre" : std::string(TextView(b, kBookFields[4]))];
      ++t.first;
      t.second += b.pages;
    }
    const Chart chart = ReadChart(tame_page, "genres");
    for (std::size_t i = 0; i < chart.labels.size(); ++i) {
      if (chart.labels[i].find("other genre") != std::string::npos) continue;
      FUZZ_CHECK(tally.count(chart.labels[i]) == 1);
      FUZZ_CHECK(tally[chart.labels[i]].first == chart.books[i]);
      FUZZ_CHECK(tally[chart.labels[i]].second == chart.pages[i]);
    }
  }
  return 0;
}
