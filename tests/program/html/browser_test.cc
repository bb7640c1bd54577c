// The page in a real browser: Debian's Chromium, headless, opens pages that
// folioset-html wrote, at addresses with a fragment (#sort=pages&dir=desc&q=dune),
// and a small page of the test's own drives them in frames (clicks, typing,
// the address changed) and reports what the reader would see. Where
// Chromium is missing, the tests skip and say so.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "devtools.h"
#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// The browser, or "" if none is installed.
std::string Chromium() {
  for (const char* path :
       {"/usr/bin/chromium", "/usr/bin/chromium-headless-shell", "/usr/lib/chromium/chromium"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::string Unescape(std::string s) {
  const std::pair<std::string, std::string> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
  for (const auto& [ref, text] : refs) {
    for (std::size_t at = s.find(ref); at != std::string::npos; at = s.find(ref, at + text.size()))
      s.replace(at, ref.size(), text);
  }
  return s;
}

// One view to open in a frame: the page's address fragment, and script run
// in the frame's load handler with (d: its document, w: its window,
// report(label): adds a line with what the reader sees now).
struct View {
  std::string fragment;
  std::string act = "report('opened');";
  bool no_script = false;  // the frame may run no script
};

// What the reader sees, as the harness reports it: the numbers of the books
// shown in order, the sorted column, the live region, and so on.
constexpr char kHarness[] = R"js(
const state = (d, w) => [
  'shown=' + Array.from(d.querySelectorAll('#books tbody:not([hidden]) tr:not([hidden])'),
                        (r) => r.cells[0].textContent).join(','),
  'sorted=' + Array.from(d.querySelectorAll('#books th[aria-sort]'),
                         (th) => th.dataset.key + ' ' + th.getAttribute('aria-sort')).join(','),
  'status=' + (d.getElementById('shown') || {}).textContent,
  'address=' + w.location.hash,
  'q=' + (d.getElementById('q') || {}).value,
  'title=' + d.title,
].join(' | ');
const lines = [];
const out = document.getElementById('out');
views.forEach((view, n) => {
  const frame = document.createElement('iframe');
  frame.width = 1280;
  frame.height = 800;
  frame.addEventListener('load', () => {
    const d = frame.contentDocument;
    const w = frame.contentWindow;
    const report = (label) => lines.push('view ' + n + ' ' + label + ': ' + state(d, w));
    const note = (text) => lines.push('view ' + n + ' ' + text);
    try {
      view(d, w, report, note);
    } catch (e) {
      lines.push('view ' + n + ' error: ' + e);
    }
    out.textContent = lines.join('\n');
  });
  if (view.noScript) frame.sandbox = 'allow-same-origin';
  frame.src = views.page + view.fragment;
  document.body.appendChild(frame);
});
)js";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = Chromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "Chromium is not installed, so the page cannot be tried in a browser: "
                      "apt-get install chromium";
    }
  }

  // Writes `books` as the data file and the page folioset-html makes of it.
  void WritePage(const std::vector<B>& books, const std::string& page = "page.html") {
    WriteFile(dir_.File("FOLIOSET.dat"), File(books));
    RunOptions options;
    options.timeout_seconds = 60;
    const RunResult r = RunProgram(FOLIOSET_HTML_BINARY, {"-o", page}, dir_.path(), "", options);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
  }

  // The document of `url` as the browser holds it once loaded. Run with a
  // profile and home of its own in the scratch directory, so that it needs
  // nothing of the user running the tests; without the sandbox, which root
  // cannot have and which this trusted page needs not.
  std::string Dump(const std::string& url, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--lang=en-US",
                                     "--user-data-dir=" + dir_.File("profile")};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--dump-dom");
    args.push_back(url);
    RunOptions options;
    const std::string home = dir_.path();
    options.before_exec = [home] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      ::setenv("LANG", "C.UTF-8", 1);
    };
    options.timeout_seconds = 240;
    options.max_output = std::size_t{64} << 20;
    const RunResult r = RunProgram(chromium_.c_str(), args, dir_.path(), "", options);
    EXPECT_TRUE(r.exited && r.exit_status == 0 && !r.output.empty())
        << "chromium failed: "
        << r.errors.substr(r.errors.size() > 3000 ? r.errors.size() - 3000 : 0);
    return r.output;
  }

  // Opens each view of `page` in a frame of a page of the test's own, and
  // returns the lines the views reported, in the order they were made.
  std::vector<std::string> Drive(const std::vector<View>& views,
                                 const std::string& page = "page.html") {
    std::string script = "const views = [\n";
    for (const View& v : views) {
      script += "  Object.assign((d, w, report, note) => {" + v.act + "}, {fragment: '" +
                v.fragment + "', noScript: " + (v.no_script ? "true" : "false") + "}),\n";
    }
    script += "];\nviews.page = '" + page + "';\n" + kHarness;
    WriteFile(dir_.File("harness.html"),
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>harness</title></head>"
              "<body><pre id=\"out\"></pre>\n<script>\n" +
                  script + "</script></body></html>\n");
    const std::string dom =
        Dump("file://" + dir_.File("harness.html"), {"--allow-file-access-from-files"});
    const std::size_t start = dom.find("<pre id=\"out\">");
    const std::size_t end = dom.find("</pre>", start);
    std::vector<std::string> lines;
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "no report in:\n" << dom.substr(0, 2000);
      return lines;
    }
    const std::string text = Unescape(dom.substr(start + 14, end - start - 14));
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t nl = std::min(text.find('\n', at), text.size());
      if (nl > at) lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  TempDir dir_;
  std::string chromium_;
};

std::string Seen(const std::string& shown, const std::string& sorted, const std::string& status,
                 const std::string& address, const std::string& q = "") {
  return "shown=" + shown + " | sorted=" + sorted + " | status=" + status +
         " | address=" + address + " | q=" + q + " | title=Books";
}

// Five books whose order differs by bytes, by the reader's language and by
// numbers read as text, with ties in the genre.
std::vector<B> Five() {
  return {{1, "zebra", "\xc3\x89mile Zola", "Charpentier", "Fantasy", 1880, 1, 310},
          {2,
           "\xc3\x89"
           "clair",
           "Ann Author", "Small Press", "Cookery", 1999, 2, 45},
          {3, "apple", "Bob Writer", "Big House", "Fantasy", 2001, 1, 1200},
          {4, "Banana", "Carol", "Small Press", "Cookery", 1955, 3, 9},
          {5, "cherry", "Dan", "C++ (Press", "Fantasy", 1880, 1, 100}};
}

TEST_F(BrowserTest, TheAddressOpensTheViewItNames) {
  WritePage(Five());
  struct Case {
    std::string fragment, expected;
  };
  const Case cases[] = {
      {"", Seen("1,2,3,4,5", "", "5 of 5 books shown, in list order.", "")},
      {"#sort=title", Seen("3,4,5,2,1", "title ascending",
                           "5 of 5 books shown, sorted by Title, ascending.", "#sort=title")},
      {"#sort=title&dir=desc",
       Seen("1,2,5,4,3", "title descending", "5 of 5 books shown, sorted by Title, descending.",
            "#sort=title&dir=desc")},
      // As numbers, not as text: 9 45 100 310 1200.
      {"#sort=pages", Seen("4,2,5,1,3", "pages ascending",
                           "5 of 5 books shown, sorted by Pages, ascending.", "#sort=pages")},
      {"#sort=pages&dir=desc",
       Seen("3,1,5,2,4", "pages descending", "5 of 5 books shown, sorted by Pages, descending.",
            "#sort=pages&dir=desc")},
      // Equal values keep list order in both directions.
      {"#sort=genre", Seen("2,4,1,3,5", "genre ascending",
                           "5 of 5 books shown, sorted by Genre, ascending.", "#sort=genre")},
      {"#sort=genre&dir=desc",
       Seen("1,3,5,2,4", "genre descending", "5 of 5 books shown, sorted by Genre, descending.",
            "#sort=genre&dir=desc")},
      {"#sort=copyright&dir=desc",
       Seen("3,2,4,1,5", "copyright descending",
            "5 of 5 books shown, sorted by Copyright, descending.", "#sort=copyright&dir=desc")},
      {"#sort=nonsense",
       Seen("1,2,3,4,5", "", "5 of 5 books shown, in list order.", "#sort=nonsense")},
      // Letter case and accents do not count; every word must be there.
      {"#q=emile", Seen("1", "", "1 of 5 books shown, in list order.", "#q=emile", "emile")},
      {"#q=ZOLA%20%C3%A9MILE", Seen("1", "", "1 of 5 books shown, in list order.",
                                    "#q=ZOLA%20%C3%A9MILE", "ZOLA \xc3\xa9MILE")},
      // Typed by hand: a '+' is itself, and a name in any letter case.
      {"#q=C++", Seen("5", "", "1 of 5 books shown, in list order.", "#q=C++", "C++")},
      {"#SORT=Title&dir=DESC",
       Seen("1,2,5,4,3", "title descending", "5 of 5 books shown, sorted by Title, descending.",
            "#SORT=Title&dir=DESC")},
      // A genre or decade, as the charts pick them.
      {"#genre=Fantasy",
       Seen("1,3,5", "", "3 of 5 books shown, genre Fantasy, in list order.", "#genre=Fantasy")},
      {"#decade=1880&sort=title",
       Seen("5,1", "title ascending",
            "2 of 5 books shown, from the 1880s, sorted by Title, ascending.",
            "#decade=1880&sort=title")},
      {"#genre=Cookery&decade=1990",
       Seen("2", "", "1 of 5 books shown, genre Cookery, from the 1990s, in list order.",
            "#genre=Cookery&decade=1990")},
      {"#q=zola%20apple",
       Seen("", "", "0 of 5 books shown, in list order.", "#q=zola%20apple", "zola apple")},
      {"#q=eclair", Seen("2", "", "1 of 5 books shown, in list order.", "#q=eclair", "eclair")},
      // The words are text, not patterns.
      {"#q=c%2B%2B%20(",
       Seen("5", "", "1 of 5 books shown, in list order.", "#q=c%2B%2B%20(", "c++ (")},
      {"#sort=pages&dir=desc&q=fantasy",
       Seen("3,1,5", "pages descending", "3 of 5 books shown, sorted by Pages, descending.",
            "#sort=pages&dir=desc&q=fantasy", "fantasy")},
  };
  std::vector<View> views;
  for (const Case& c : cases) views.push_back({c.fragment});
  const std::vector<std::string> lines = Drive(views);
  ASSERT_EQ(lines.size(), std::size(cases)) << ::testing::PrintToString(lines);
  std::map<int, std::string> by_view;
  for (const std::string& line : lines) {
    const int n = std::stoi(line.substr(5));
    by_view[n] = line.substr(line.find(": ") + 2);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(by_view[static_cast<int>(i)], cases[i].expected) << "#" << cases[i].fragment;
  }

  // The same at the top, as a bookmark opens it.
  const std::string dom = Dump("file://" + dir_.File("page.html") + "#sort=title&dir=desc&q=press");
  EXPECT_NE(dom.find("<p id=\"shown\" role=\"status\">3 of 5 books shown, sorted by Title, "
                     "descending.</p>"),
            std::string::npos)
      << dom.substr(0, 3000);
  // The arrow is not part of the button's name; the heading says the order.
  EXPECT_NE(
      dom.find("<th scope=\"col\" data-key=\"title\" aria-sort=\"descending\">"
               "<button type=\"button\">Title<span aria-hidden=\"true\"></span></button></th>"),
      std::string::npos);
  EXPECT_NE(dom.find("<caption>The list of 5 books<span class=\"vh\">, column headings with "
                     "buttons sort</span></caption>"),
            std::string::npos);
}

TEST_F(BrowserTest, ClicksTypingAndTheAddressChangeTheViewAndTheAddressFollows) {
  WritePage(Five());
  const std::vector<std::string> lines = Drive({{"", R"js(
    const button = (key) => d.querySelector('th[data-key="' + key + '"] button');
    const type = (text) => {
      const q = d.getElementById('q');
      q.value = text;
      q.dispatchEvent(new Event('input'));
    };
    note('buttons ' + Array.from(d.querySelectorAll('th[scope=col] > button'),
                                  (b) => b.type + ' ' + b.tabIndex).join(','));
    button('title').focus();
    button('title').click(); report('title');
    note('focus ' + d.activeElement.textContent);
    button('title').click(); report('title again');
    button('pages').click(); report('pages');
    type('EMILE'); report('typed');
    type(''); report('cleared');
    w.location.hash = 'sort=genre&dir=desc&q=fantasy';
    w.dispatchEvent(new HashChangeEvent('hashchange')); report('address');
    button('genre').click(); report('genre');
  )js"}});
  const std::vector<std::string> expected = {
      "view 0 buttons button 0,button 0,button 0,button 0,button 0,button 0,button 0,button 0",
      "view 0 title: " + Seen("3,4,5,2,1", "title ascending",
                              "5 of 5 books shown, sorted by Title, ascending.", "#sort=title"),
      "view 0 focus Title",
      "view 0 title again: " + Seen("1,2,5,4,3", "title descending",
                                    "5 of 5 books shown, sorted by Title, descending.",
                                    "#sort=title&dir=desc"),
      "view 0 pages: " + Seen("4,2,5,1,3", "pages ascending",
                              "5 of 5 books shown, sorted by Pages, ascending.", "#sort=pages"),
      "view 0 typed: " + Seen("1", "pages ascending",
                              "1 of 5 books shown, sorted by Pages, ascending.",
                              "#sort=pages&q=EMILE", "EMILE"),
      "view 0 cleared: " + Seen("4,2,5,1,3", "pages ascending",
                                "5 of 5 books shown, sorted by Pages, ascending.", "#sort=pages"),
      "view 0 address: " + Seen("1,3,5", "genre descending",
                                "3 of 5 books shown, sorted by Genre, descending.",
                                "#sort=genre&dir=desc&q=fantasy", "fantasy"),
      "view 0 genre: " + Seen("1,3,5", "genre ascending",
                              "3 of 5 books shown, sorted by Genre, ascending.",
                              "#sort=genre&q=fantasy", "fantasy"),
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(BrowserTest, HostileTextsShowAsTextAndRunNothing) {
  const std::vector<B> books = {
      {1, "<script>document.title='pwned'</script>",
       "\"><img src=x onerror=\"document.title='pwned'\">", "<svg onload=document.title='pwned'>",
       "<img src=x onerror=document.title='pwned'>", 1, 1, 1},
      {2, "' onmouseover='document.title=1", "</td></tr></table><script>document.title=2</script>",
       "&lt;b&gt;", "<style>*{display:none}</style>", 2, 2, 2}};
  WritePage(books);
  // The same page with a script and a handler slipped in, as an escaping
  // mistake would leave them: the policy must stop both.
  std::string page = ReadFile(dir_.File("page.html"));
  page.replace(page.find("<body>\n"), 7,
               "<body>\n<script>document.title='injected'</script>"
               "<img src=x onerror=\"document.title='injected'\">\n");
  WriteFile(dir_.File("injected.html"), page);

  const std::string cells = R"js(
    note('cells ' + JSON.stringify(Array.from(d.querySelectorAll('#books td'), (td) => td.textContent)));
    note('elements ' + d.querySelectorAll('#books td *, img, svg svg, style ~ style').length + ' scripts ' + d.scripts.length);
    note('labels ' + JSON.stringify(Array.from(d.querySelectorAll('#genres tbody th'), (t) => t.textContent)));
    report('opened');)js";
  std::vector<std::string> lines = Drive({{"#sort=title", cells}});
  const std::vector<std::string> injected = Drive({{"#sort=title", cells}}, "injected.html");
  lines.insert(lines.end(), injected.begin(), injected.end());
  // Sorted by title: book 2 (an apostrophe) before book 1 (a less-than sign).
  const std::string json_cells =
      R"(["2","' onmouseover='document.title=1","</td></tr></table><script>document.title=2</script>",)"
      R"("&lt;b&gt;","<style>*{display:none}</style>","2","2","2",)"
      R"("1","<script>document.title='pwned'</script>","\"><img src=x onerror=\"document.title='pwned'\">",)"
      R"("<svg onload=document.title='pwned'>","<img src=x onerror=document.title='pwned'>","1","1","1"])";
  const std::string labels =
      R"(["<img src=x onerror=document.title='pwned'>","<style>*{display:none}</style>"])";
  const std::string seen = Seen("2,1", "title ascending",
                                "2 of 2 books shown, sorted by Title, ascending.", "#sort=title");
  const std::vector<std::string> expected = {
      "view 0 cells " + json_cells, "view 0 elements 0 scripts 1", "view 0 labels " + labels,
      "view 0 opened: " + seen,
      // The slipped-in script and image are elements, but neither ran.
      "view 0 cells " + json_cells, "view 0 elements 1 scripts 2", "view 0 labels " + labels,
      "view 0 opened: " + seen};
  EXPECT_EQ(lines, expected);
}

// Without script (a frame sandboxed from running any) the page is the
// whole table in list order, and no control that would do nothing shows.
TEST_F(BrowserTest, WithoutScriptTheWholeListIsThereInListOrder) {
  WritePage(Five());
  const std::vector<std::string> lines = Drive({{"#sort=title", R"js(
    note('rows ' + Array.from(d.querySelectorAll('#books tbody tr'), (r) => r.cells[0].textContent + ' ' + r.cells[2].textContent + (r.hidden ? ' hidden' : '')).join(', '));
    note('filter hidden ' + d.getElementById('filter').hidden + ', shown ' + getComputedStyle(d.getElementById('filter')).display);
    note('buttons ' + Array.from(d.querySelectorAll('button'), (b) => b.offsetParent !== null).filter(Boolean).length + ', sorted ' + d.querySelectorAll('[aria-sort]').length);
  )js",
                                                 true}});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "view 0 rows 1 \xc3\x89mile Zola, 2 Ann Author, 3 Bob Writer, 4 Carol, 5 Dan",
                "view 0 filter hidden true, shown none", "view 0 buttons 0, sorted 0"}));
}

// Each bar, as drawn, is as long against the longest as its count is
// against the largest, and the counts are those of the list.
TEST_F(BrowserTest, TheChartsBarsMatchTheCounts) {
  std::vector<B> books;
  const char* genres[] = {"Fantasy", "Crime", "Fantasy", "Poetry", "Fantasy", "Crime", ""};
  for (std::uint32_t i = 1; i <= 70; ++i) {
    books.push_back({i, "T" + std::to_string(i), "A", "P", genres[i % 7],
                     i % 5 == 0 ? 0 : 1950 + i % 30, 1, i});
  }
  WritePage(books);
  std::map<std::string, int> genre_count, decade_count;
  for (const B& b : books) {
    ++genre_count[b.genre.empty() ? "no genre" : b.genre];
    ++decade_count[b.copyright == 0 ? "no year" : std::to_string(b.copyright / 10 * 10) + "s"];
  }
  const std::vector<std::string> lines = Drive({{"", R"js(
    d.getElementById('charts').open = true;
    for (const id of ['genres', 'decades']) {
      for (const row of d.querySelectorAll('#' + id + ' tbody tr')) {
        note(id + '|' + row.cells[0].textContent + ': ' + row.cells[1].textContent + '|' +
             row.querySelector('rect').getBBox().width.toFixed(2));
      }
    }
  )js"}});
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::pair<int, double>>> drawn;
  std::map<std::string, std::map<std::string, int>> counted;
  for (const std::string& line : lines) {
    // "view 0 genres|Fantasy: 30|123.45"
    const std::size_t bar1 = line.find('|');
    const std::size_t bar2 = line.rfind('|');
    ASSERT_NE(bar1, bar2) << line;
    const std::string chart = line.substr(7, bar1 - 7);
    const std::string title = line.substr(bar1 + 1, bar2 - bar1 - 1);
    const std::string name = title.substr(0, title.find(": "));
    const int count = std::stoi(title.substr(title.find(": ") + 2));
    counted[chart][name] = count;
    drawn[chart].emplace_back(count, std::stod(line.substr(bar2 + 1)));
  }
  EXPECT_EQ(counted["genres"], genre_count);
  for (const auto& [name, count] : decade_count) EXPECT_EQ(counted["decades"][name], count) << name;
  for (const auto& [chart, bars] : drawn) {
    const auto longest = *std::max_element(bars.begin(), bars.end());
    ASSERT_GT(longest.second, 100) << chart;
    for (const auto& [count, width] : bars) {
      EXPECT_NEAR(width, longest.second * count / longest.first, 1.0) << chart << " " << count;
    }
  }
}

TEST_F(BrowserTest, TheEmptyListAndOneBook) {
  WritePage({}, "empty.html");
  WritePage({{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412}}, "one.html");
  // No filter, headings or charts that would do nothing.
  const std::vector<std::string> empty = Drive({{"#sort=title&q=x", R"js(
    note('main ' + d.querySelector('main').textContent.trim() + ' controls ' +
         d.querySelectorAll('button, input, table, details').length);
  )js"}},
                                               "empty.html");
  EXPECT_EQ(empty, std::vector<std::string>{"view 0 main The list is empty. controls 0"});
  const std::vector<std::string> one =
      Drive({{"#sort=pages&dir=desc"}, {"#q=dune"}, {"#q=emma"}}, "one.html");
  std::vector<std::string> sorted = one;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{
                        "view 0 opened: " + Seen("1", "pages descending",
                                                 "1 of 1 book shown, sorted by Pages, descending.",
                                                 "#sort=pages&dir=desc"),
                        "view 1 opened: " +
                            Seen("1", "", "1 of 1 book shown, in list order.", "#q=dune", "dune"),
                        "view 2 opened: " +
                            Seen("", "", "0 of 1 book shown, in list order.", "#q=emma", "emma")}));
}

// 5000 books, some of them hostile: sorted and filtered whole, back and
// forth.
TEST_F(BrowserTest, FiveThousandBooks) {
  std::vector<B> books;
  const char* words[] = {"History", "Garden", "River", "Night", "\xc3\x89t\xc3\xa9", "Stone"};
  int rivers = 0;
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    const std::string word = words[(i * 7) % 6];
    rivers += word == "River" && i % 97 != 0;
    books.push_back({i,
                     i % 97 == 0 ? "<script>document.title='pwned'</script>"
                                 : word + " " + std::to_string(i * 7919 % 5000),
                     "Author " + std::to_string(i % 300), "Publisher",
                     "Genre " + std::to_string(i % 20), 1850 + i % 170, 1, (i * 7919) % 1500});
  }
  WritePage(books);
  const std::vector<std::string> lines = Drive({{"#sort=pages&dir=desc", R"js(
    const numbers = () => Array.from(d.querySelectorAll('#books tbody:not([hidden]) tr:not([hidden])'),
                                     (r) => r.cells[7].textContent);
    const pages = numbers().map(Number);
    note('count ' + pages.length + ' ordered ' + pages.every((p, i) => i === 0 || pages[i - 1] >= p));
    note('status ' + d.getElementById('shown').textContent + ' title ' + d.title);
    const button = (key) => d.querySelector('th[data-key="' + key + '"] button');
    const q = d.getElementById('q');
    const type = (text) => { q.value = text; q.dispatchEvent(new Event('input')); };
    // Every step once and again, as a reader goes back and forth (their
    // times are bench/'s folioset_page_in_browser's to measure).
    for (let round = 0; round < 2; round++) {
      button('title').click();
      button('title').click();
      button('pages').click();
      type('r');
      type('river');
      type('');
      button('number').click();
    }
    const order = Array.from(d.querySelectorAll('#books tbody:not([hidden]) tr:not([hidden])'), (r) => Number(r.cells[0].textContent));
    note('list order ' + order.every((v, i) => v === i + 1));
    type('river');
    note('river ' + d.getElementById('shown').textContent);
  )js"}});
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "view 0 count 5000 ordered true",
          "view 0 status 5,000 of 5,000 books shown, sorted by Pages, descending. title Books",
          "view 0 list order true",
          "view 0 river " + std::to_string(rivers) +
              " of 5,000 books shown, sorted by No., ascending."}));
}

// A click on a genre or a decade in the charts keeps its books, says so, and
// makes a history entry; "back" returns to the view before it, and the
// button for every genre and decade undoes the pick.
TEST_F(BrowserTest, AGenreOrDecadeClickedKeepsItsBooks) {
  std::vector<B> books = Five();
  books.push_back({6, "Untitled", "Nobody", "", "", 0, 0, 0});
  WritePage(books);
  const std::vector<std::string> lines = Drive({{"#sort=pages", R"js(
    d.getElementById('charts').open = true;
    const link = (table, name) => Array.from(d.querySelectorAll('#' + table + ' tbody a'))
                                      .find((a) => a.textContent === name);
    note('links ' + Array.from(d.querySelectorAll('.chart tbody a'), (a) => a.getAttribute('href')).join(' '));
    link('genres', 'Fantasy').click(); report('Fantasy');
    note('current ' + Array.from(d.querySelectorAll('[aria-current]'), (a) => a.textContent).join(','));
    link('decades', '1880s').click(); report('1880s');
    d.getElementById('all').click(); report('all');
    note('all hidden ' + d.getElementById('all').hidden + ', history ' + w.history.length);
    link('genres', 'no genre').click(); report('no genre');
    link('decades', 'no year').click(); report('no year');
  )js"}});
  const std::vector<std::string> expected = {
      "view 0 links #genre=Fantasy #genre=Cookery #genre= #decade=1880 #decade=1890 "
      "#decade=1900 #decade=1910 #decade=1920 #decade=1930 #decade=1940 #decade=1950 "
      "#decade=1960 #decade=1970 #decade=1980 #decade=1990 #decade=2000 #decade=",
      "view 0 Fantasy: " + Seen("5,1,3", "pages ascending",
                                "3 of 6 books shown, genre Fantasy, sorted by Pages, ascending.",
                                "#sort=pages&genre=Fantasy"),
      "view 0 current Fantasy",
      "view 0 1880s: " +
          Seen("5,1", "pages ascending",
               "2 of 6 books shown, genre Fantasy, from the 1880s, sorted by Pages, ascending.",
               "#sort=pages&genre=Fantasy&decade=1880"),
      "view 0 all: " + Seen("4,2,5,1,3,6", "pages ascending",
                            "6 of 6 books shown, sorted by Pages, ascending.", "#sort=pages"),
      "view 0 all hidden true, history 5",
      "view 0 no genre: " + Seen("6", "pages ascending",
                                 "1 of 6 books shown, without a genre, sorted by Pages, ascending.",
                                 "#sort=pages&genre="),
      "view 0 no year: " +
          Seen("6", "pages ascending",
               "1 of 6 books shown, without a genre, without a year, sorted by Pages, ascending.",
               "#sort=pages&genre=&decade="),
  };
  EXPECT_EQ(lines, expected);
}

// A year, edition or page count of 0 was not given: blank, and after all
// that are given in either direction, in list order.
TEST_F(BrowserTest, UnknownNumbersAreBlankAndSortLast) {
  WritePage({{1, "A", "", "", "", 1990, 2, 0},
             {2, "B", "", "", "", 0, 0, 300},
             {3, "C", "", "", "", 1950, 1, 0},
             {4, "D", "", "", "", 0, 3, 100}});
  const std::vector<std::string> lines = Drive({{"#sort=pages", R"js(
    note('cells ' + Array.from(d.querySelectorAll('#books tbody tr'), (r) => Array.from(r.cells).slice(5).map((c) => c.textContent || '-').join(' ')).join(', '));
    report('pages');)js"},
                                                {"#sort=pages&dir=desc"},
                                                {"#sort=copyright"},
                                                {"#sort=copyright&dir=desc"},
                                                {"#sort=edition&dir=desc"}});
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(
      sorted,
      (std::vector<std::string>{
          "view 0 cells - 3 100, - - 300, 1990 2 -, 1950 1 -",
          "view 0 pages: " + Seen("4,2,1,3", "pages ascending",
                                  "4 of 4 books shown, sorted by Pages, ascending.", "#sort=pages"),
          "view 1 opened: " + Seen("2,4,1,3", "pages descending",
                                   "4 of 4 books shown, sorted by Pages, descending.",
                                   "#sort=pages&dir=desc"),
          "view 2 opened: " + Seen("3,1,2,4", "copyright ascending",
                                   "4 of 4 books shown, sorted by Copyright, ascending.",
                                   "#sort=copyright"),
          "view 3 opened: " + Seen("1,3,2,4", "copyright descending",
                                   "4 of 4 books shown, sorted by Copyright, descending.",
                                   "#sort=copyright&dir=desc"),
          "view 4 opened: " + Seen("4,1,3,2", "edition descending",
                                   "4 of 4 books shown, sorted by Edition, descending.",
                                   "#sort=edition&dir=desc")}));
}

// ---- Every reader: a laptop, a phone, paper, a screen reader ---------------------------

// `n` books much as a reader's list is: 24 genres, titles short and long,
// some numbers not given.
std::vector<B> ReadersList(std::uint32_t n) {
  const char* genres[] = {
      "Fantasy", "Crime",    "Poetry",   "Science Fiction", "History",    "Biography",
      "Romance", "Travel",   "Cookery",  "Drama",           "Essays",     "Humour",
      "Horror",  "Memoir",   "Nature",   "Religion",        "Philosophy", "Politics",
      "Art",     "Children", "Thriller", "Reference",       "Economics",  "Young Adult"};
  std::vector<B> books;
  for (std::uint32_t i = 1; i <= n; ++i) {
    std::string title = "Book " + std::to_string(i);
    if (i % 3 == 0)
      title += ": A Long Account of the Seas and Mountains Beyond the Northern Passes";
    books.push_back({i, title, "Author " + std::to_string(i % 97),
                     "House " + std::to_string(i % 13), genres[i % 24],
                     i % 11 == 0 ? 0u : 1850 + (i * 37) % 170, i % 13 == 0 ? 0u : 1u,
                     i % 17 == 0 ? 0u : 40 + (i * 7919) % 1200});
  }
  return books;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(digits, c);
    if (c == '=' || c == '\0' || at == nullptr) continue;
    value = value << 6 | static_cast<unsigned>(at - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(value >> bits & 0xFF);
    }
  }
  return out;
}

// Where the page puts things, read in the page: a JSON text of numbers.
constexpr char kLayout[] = R"js((() => {
  const first = document.querySelector('#books tbody tr');
  const q = document.getElementById('q');
  const box = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
  const cells = Array.from(first.cells, (c) => c.textContent === '' ? null : box(c));
  window.scrollTo(0, 4000);
  const later = q.offsetParent === null ? null : box(q);
  window.scrollTo(0, 0);
  return JSON.stringify({width: document.documentElement.scrollWidth, row: box(first), cells,
                         filter: q.offsetParent === null ? null : box(q), later});
})())js";

class ReaderTest : public BrowserTest {
 protected:
  // The rows a screen reader is given within the list's table.
  int RowsInTheTree(DevTools& browser) {
    const std::string table =
        browser.Call("Runtime.evaluate", R"j({"expression":"document.getElementById('books')"})j");
    const std::string object = JsonString(table, "objectId");
    const std::string rows = browser.Call("Accessibility.queryAXTree",
                                          "{\"objectId\":" + Json(object) + ",\"role\":\"row\"}");
    int count = 0;
    for (std::size_t at = rows.find("{\"nodeId\""); at != std::string::npos;
         at = rows.find("{\"nodeId\"", at + 1)) {
      const std::size_t next = rows.find("{\"nodeId\"", at + 1);
      if (rows.substr(at, next - at).find("\"ignored\":true") == std::string::npos) ++count;
    }
    return count;
  }
};

// For lists of 30, 300 and 5000 books, the page at each reader's view: where
// the first book stands, how wide the page is, the headings on each printed
// page, the rows a screen reader is given.
TEST_F(ReaderTest, EachViewAtEachSize) {
  DevTools browser(chromium_, dir_.path());
  ASSERT_TRUE(browser.ok()) << browser.error();
  for (const std::uint32_t n : {30u, 300u, 5000u}) {
    WritePage(ReadersList(n));
    const std::string url = "file://" + dir_.File("page.html");
    struct View {
      const char* name;
      int width, height;
      bool script;
    };
    for (const View& view : {View{"laptop", 1366, 800, true}, View{"phone", 390, 844, true},
                             View{"laptop without script", 1366, 800, false}}) {
      SCOPED_TRACE(std::to_string(n) + " books, " + view.name);
      browser.Open(url, view.width, view.height, view.script);
      // Script off in the page is on for the DevTools' own evaluation.
      const std::string layout = browser.Evaluate(kLayout);
      ASSERT_TRUE(browser.ok()) << browser.error();
      int width = 0, row[4] = {}, filter[4] = {-1, -1, -1, -1};
      std::sscanf(layout.c_str(), "{\"width\":%d,\"row\":[%d,%d,%d,%d]", &width, &row[0], &row[1],
                  &row[2], &row[3]);
      const std::size_t at = layout.find("\"filter\":[");
      if (at != std::string::npos) {
        std::sscanf(layout.c_str() + at, "\"filter\":[%d,%d,%d,%d]", &filter[0], &filter[1],
                    &filter[2], &filter[3]);
      }
      EXPECT_LE(width, view.width) << layout;  // no panning sideways
      EXPECT_GT(row[1], 0) << layout;
      EXPECT_LE(row[3], view.height) << "the first book is not on the first screen: " << layout;
      EXPECT_LE(row[2], view.width) << layout;
      if (view.script) {
        EXPECT_GE(filter[1], 0) << layout;
        EXPECT_LT(filter[3], row[1]) << "the filter is not above the books: " << layout;
        // Still in reach far down the list.
        int later[4] = {-1, -1, -1, -1};
        std::sscanf(layout.c_str() + layout.find("\"later\":["), "\"later\":[%d,%d,%d,%d]",
                    &later[0], &later[1], &later[2], &later[3]);
        EXPECT_GE(later[1], 0) << layout;
        EXPECT_LE(later[3], view.height / 4) << layout;
      }
      // Each of the first book's cells within the screen's width.
      for (std::size_t c = layout.find("\"cells\":[") + 9; c < layout.find("],\"filter\"");
           c = layout.find(',', layout.find(']', c))) {
        if (layout[c] == ',') ++c;
        if (layout.compare(c, 4, "null") == 0) continue;
        int cell[4] = {};
        std::sscanf(layout.c_str() + c, "[%d,%d,%d,%d]", &cell[0], &cell[1], &cell[2], &cell[3]);
        EXPECT_GE(cell[0], 0) << layout;
        EXPECT_LE(cell[2], view.width) << layout;
      }
    }

    // A screen reader is given every row of a list of a few hundred books;
    // of a long list, the table says its size and the rows as they come.
    browser.Open(url, 1366, 800);
    browser.Call("Accessibility.enable");
    const int rows = RowsInTheTree(browser);
    if (n <= 1000) {
      EXPECT_EQ(rows, static_cast<int>(n) + 1) << n << " books";
    } else {
      EXPECT_GT(rows, 100) << n << " books";
      EXPECT_EQ(browser.Evaluate(R"js((() => {
        const table = document.getElementById('books');
        const row = table.tBodies[30].rows[0];
        row.scrollIntoView();
        return table.getAttribute('aria-rowcount') + ' ' + row.getAttribute('aria-rowindex');
      })())js"),
                std::to_string(n + 1) + " 3002");
      EXPECT_GT(RowsInTheTree(browser), rows) << "the rows scrolled to are not given";
    }

    // On paper, an A4 page's width (at 96 pixels an inch, less the margins):
    // the number columns leave the genres room enough that no genre's word
    // breaks across lines.
    browser.Call("Emulation.setEmulatedMedia", R"({"media":"print"})");
    browser.Open(url, 718, 1000);
    EXPECT_EQ(browser.Evaluate(R"js((() => {
      const broken = [];
      for (const row of Array.from(document.querySelectorAll('#books tbody tr')).slice(0, 300)) {
        const text = row.cells[4].firstChild;
        if (!text) continue;
        const range = document.createRange();
        for (const m of text.data.matchAll(/\S+/g)) {
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
          if (lines.size > 1) broken.push(m[0]);
        }
      }
      return broken.slice(0, 5).join(' ');
    })())js"),
              "")
        << n << " books";
    browser.Call("Emulation.setEmulatedMedia", R"({"media":""})");

    // On paper: the headings on every page with books, and no chart before
    // them.
    browser.Open(url, 1366, 800);
    const std::string pdf = Base64Decode(JsonString(
        browser.Call("Page.printToPDF", R"({"paperWidth":8.27,"paperHeight":11.69})"), "data"));
    ASSERT_FALSE(pdf.empty()) << browser.error();
    WriteFile(dir_.File("page.pdf"), pdf);
    const RunResult text =
        RunProgram("/usr/bin/pdftotext", {"-layout", "page.pdf", "-"}, dir_.path(), "");
    if (text.exit_status == 127 || ::access("/usr/bin/pdftotext", X_OK) != 0) {
      std::cout << "pdftotext is not installed (apt-get install poppler-utils): the printed "
                   "pages are not read\n";
      continue;
    }
    std::vector<std::string> pages;
    for (std::size_t at = 0; at < text.output.size();) {
      const std::size_t end = std::min(text.output.find('\f', at), text.output.size());
      pages.push_back(text.output.substr(at, end - at));
      at = end + 1;
    }
    int with_books = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      if (pages[p].find("Author ") == std::string::npos) continue;
      ++with_books;
      // The headings' line, before any book.
      const std::size_t heading = pages[p].find("No.");
      const std::string line = pages[p].substr(heading, pages[p].find('\n', heading) - heading);
      EXPECT_TRUE(heading < pages[p].find("Author ") && line.find("Title") != std::string::npos &&
                  line.find("Genre") != std::string::npos &&
                  line.find("Pages") != std::string::npos)
          << n << " books, page " << p + 1 << ":\n"
          << pages[p].substr(0, 600);
    }
    EXPECT_GE(with_books, n > 30 ? 2 : 1) << n;
    EXPECT_EQ(pages[0].find("Books per genre"), std::string::npos) << pages[0].substr(0, 600);
  }
}

// What each row of the list shows: the text of each cell drawn, with what
// the style puts before and after it, the cells that show nothing left out.
constexpr char kShown[] = R"js((() => {
  const generated = (cell, which) => {
    const style = getComputedStyle(cell, which);
    const quoted = /^"((?:[^"\\]|\\.)*)"/.exec(style.content);
    return style.display === 'none' || !quoted ? '' : quoted[1];
  };
  return Array.from(document.querySelectorAll('#books tbody tr'), (row) =>
    Array.from(row.cells)
      .filter((cell) => cell.getClientRects().length > 0 && getComputedStyle(cell).visibility === 'visible')
      .map((cell) => generated(cell, '::before') + cell.textContent + generated(cell, '::after'))
      .filter((shown) => shown !== '')
      .join('|')).join('\n');
})())js";

// On a phone each book is a card whose numbers are labelled, as there are
// no headings above them; a number not given shows no label either. On a
// laptop the headings name them.
TEST_F(ReaderTest, APhoneLabelsTheNumbersGivenAndNoOthers) {
  DevTools browser(chromium_, dir_.path());
  ASSERT_TRUE(browser.ok()) << browser.error();
  WritePage({{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412},
             {2, "No year", "A", "P", "G", 0, 2, 300},
             {3, "No edition", "A", "P", "G", 1999, 0, 120},
             {4, "No pages", "A", "P", "G", 2001, 3, 0},
             {5, "Nothing", "", "", "", 0, 0, 0}});
  const std::string url = "file://" + dir_.File("page.html");
  browser.Open(url, 390, 844);
  EXPECT_EQ(browser.Evaluate(kShown),
            "1|Dune|Frank Herbert|Chilton|SF|Year 1965|Edition 1|412 pages\n"
            "2|No year|A|P|G|Edition 2|300 pages\n"
            "3|No edition|A|P|G|Year 1999|120 pages\n"
            "4|No pages|A|P|G|Year 2001|Edition 3\n"
            "5|Nothing");
  browser.Open(url, 1366, 800);
  EXPECT_EQ(browser.Evaluate(kShown),
            "1|Dune|Frank Herbert|Chilton|SF|1965|1|412\n"
            "2|No year|A|P|G|2|300\n"
            "3|No edition|A|P|G|1999|120\n"
            "4|No pages|A|P|G|2001|3\n"
            "5|Nothing");
  ASSERT_TRUE(browser.ok()) << browser.error();
}

// A screen reader reads each chart's rows by their name and numbers: the
// bars, pictures of the numbers, give it nothing more. Counted in the tree
// the browser gives it: the nodes of a row it does not ignore that have no
// name, beside the row itself and the plain text and boxes that carry
// its cells' names.
TEST_F(ReaderTest, TheChartsBarsAreHiddenFromScreenReaders) {
  DevTools browser(chromium_, dir_.path());
  ASSERT_TRUE(browser.ok()) << browser.error();
  WritePage(ReadersList(300));
  browser.Open("file://" + dir_.File("page.html"), 1366, 800);
  browser.Call("Accessibility.enable");
  browser.Evaluate("document.getElementById('charts').open = true; 'opened'");
  for (const std::string chart : {"genres", "decades"}) {
    const int rows = std::stoi("0" + browser.Evaluate("String(document.getElementById('" + chart +
                                                      "').tBodies[0].rows.length)"));
    ASSERT_GT(rows, 5) << chart;
    std::string unnamed;
    int named_headers = 0;
    for (int r = 0; r < rows; ++r) {
      const std::string row = browser.Call(
          "Runtime.evaluate", "{\"expression\":" +
                                  Json("document.getElementById('" + chart + "').tBodies[0].rows[" +
                                       std::to_string(r) + "]") +
                                  "}");
      const std::string nodes = browser.Call(
          "Accessibility.queryAXTree", "{\"objectId\":" + Json(JsonString(row, "objectId")) + "}");
      for (std::size_t at = nodes.find("{\"nodeId\""); at != std::string::npos;
           at = nodes.find("{\"nodeId\"", at + 1)) {
        const std::string node = nodes.substr(at, nodes.find("{\"nodeId\"", at + 1) - at);
        if (node.find("\"ignored\":true") != std::string::npos) continue;
        const std::size_t role_at = node.find("\"role\":{");
        const std::string role =
            role_at == std::string::npos ? "" : JsonString(node.substr(role_at), "value");
        const std::size_t name_at = node.find("\"name\":{");
        const std::string name =
            name_at == std::string::npos ? "" : JsonString(node.substr(name_at), "value");
        if (role == "rowheader" && !name.empty()) ++named_headers;
        if (!name.empty() || role == "row" || role == "generic" || role == "none" ||
            role == "StaticText" || role == "InlineTextBox") {
          continue;
        }
        unnamed += " row " + std::to_string(r + 1) + ": " + (role.empty() ? "?" : role);
      }
    }
    EXPECT_EQ(named_headers, rows) << chart;
    EXPECT_EQ(unnamed, "") << chart << ":" << unnamed.substr(0, 300);
  }
  ASSERT_TRUE(browser.ok()) << browser.error();
}

// axe-core, the accessibility checker, finds nothing in the page, light or
// dark, its charts open, a genre picked or not, at each size. It is pinned in the source tree
// (tests/program/html/axe) and put into the page by the browser's DevTools:
// the page itself fetches nothing and its policy would run no other script.
TEST_F(ReaderTest, AxeFindsNothingLightOrDark) {
  const std::string axe = ReadFile(AXE_CORE_JS);
  if (axe.empty()) {
    GTEST_SKIP() << "axe-core is not installed, so no accessibility checker reads the page: "
                    "npm ci --prefix tests/program/html/axe";
  }
  DevTools browser(chromium_, dir_.path());
  ASSERT_TRUE(browser.ok()) << browser.error();
  for (const std::uint32_t n : {30u, 300u, 5000u}) {
    WritePage(ReadersList(n));
    // Light as opened, and dark with a genre picked and a sort: each scheme
    // and each state once, as axe takes minutes on a loaded machine.
    const std::pair<const char*, const char*> views[] = {
        {"light", ""}, {"dark", "#genre=Poetry&sort=pages&dir=desc"}};
    for (const auto& [scheme, fragment] : views) {
      SCOPED_TRACE(std::to_string(n) + " books, " + scheme + " " + fragment);
      {
        browser.Call("Emulation.setEmulatedMedia",
                     std::string(R"({"features":[{"name":"prefers-color-scheme","value":")") +
                         scheme + "\"}]}");
        browser.Open("file://" + dir_.File("page.html") + fragment, 1366, 800);
        browser.Evaluate(axe + "\n;'loaded'");
        const std::string violations = browser.Evaluate(R"js((async () => {
          document.getElementById('charts').open = true;
          // Rows past the first two hundred are as those are: a long list is
          // checked to there, which takes axe minutes less.
          const result = await axe.run({ exclude: [['#books tbody:nth-of-type(n+3)']] });
          return JSON.stringify(result.violations.map((v) =>
            v.id + ': ' + v.nodes.slice(0, 3).map((node) => node.target.join(' ') + ' ' + node.failureSummary).join('; ')));
        })())js");
        ASSERT_TRUE(browser.ok()) << browser.error();
        EXPECT_EQ(violations, "[]");
      }
    }
  }
}

}  // namespace
}  // namespace folioset::testing
