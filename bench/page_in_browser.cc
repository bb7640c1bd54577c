// The catalogue page's sort and filter in Debian's headless Chromium, timed
// in the page beside a yardstick: a fixed loop of script run in the same
// page, so that a figure can be read against what the machine could do at
// that moment. Prints a Markdown table: each step's fastest and median time
// over the rounds, script and the layout it causes.
//
//   folioset_page_in_browser PAGE [ROUNDS]   (PAGE from folioset-html; 5 rounds)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "devtools.h"

namespace {

// One round of steps, each timed as script and the layout it forces; the
// yardstick first and last.
constexpr char kRound[] = R"js((() => {
  const button = (key) => document.querySelector('th[data-key="' + key + '"] button');
  const q = document.getElementById('q');
  const type = (text) => { q.value = text; q.dispatchEvent(new Event('input')); };
  const pick = (name) => Array.from(document.querySelectorAll('#genres tbody a'))
                              .find((a) => a.textContent !== '' && (name === '' || a.textContent === name));
  const times = [];
  // A step the page cannot take (an older page without charts that pick) is
  // left out.
  const time = (name, step) => {
    try {
      const start = performance.now();
      step();
      void document.body.offsetHeight;
      times.push(name + '\t' + (performance.now() - start).toFixed(2));
    } catch (e) {
    }
  };
  let x = 0;
  const yardstick = () => { for (let i = 0; i < 1e7; i++) x += i % 7; };
  time('yardstick: 10 million additions in script', yardstick);
  time('sort by title', () => button('title').click());
  time('reverse', () => button('title').click());
  time('sort by pages', () => button('pages').click());
  time('filter "r"', () => type('r'));
  time('filter "river"', () => type('river'));
  time('clear the filter', () => type(''));
  time('pick a genre in the chart', () => pick('').click());
  time('every genre again', () => document.getElementById('all').click());
  time('back to list order', () => button('number').click());
  time('yardstick again', yardstick);
  return times.join('\n') + (x < 0 ? '!' : '');
})())js";

}  // namespace

int main(int argc, char** argv) {
  using namespace folioset::testing;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PAGE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string page = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string chromium;
  for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
    if (::access(path, X_OK) == 0) chromium = path;
  }
  if (chromium.empty()) {
    std::fprintf(stderr, "Chromium is not installed: apt-get install chromium\n");
    return 1;
  }
  char scratch[] = "/tmp/folioset-page-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> times;
  {
    DevTools browser(chromium, scratch);
    for (int round = 0; round < rounds && browser.ok(); ++round) {
      // A fresh load each round, so that no order is already made.
      browser.Open("file://" + page, 1366, 800);
      const std::string lines = browser.Evaluate(kRound);
      for (std::size_t at = 0; at < lines.size();) {
        const std::size_t nl = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, nl - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) {
          const std::string step = line.substr(0, tab);
          if (times[step].empty()) order.push_back(step);
          times[step].push_back(std::atof(line.c_str() + tab + 1));
        }
        at = nl + 1;
      }
    }
    if (!browser.ok()) {
      std::fprintf(stderr, "%s\n", browser.error().c_str());
      return 1;
    }
  }
  std::string remove = std::string("rm -rf ") + scratch;
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "left %s\n", scratch);
  std::printf("| step (%d rounds, in %s) | fastest ms | median ms |\n|---|---:|---:|\n", rounds,
              chromium.c_str());
  for (const std::string& step : order) {
    std::vector<double>& t = times[step];
    std::sort(t.begin(), t.end());
    std::printf("| %s | %.1f | %.1f |\n", step.c_str(), t.front(), t[t.size() / 2]);
  }
  return 0;
}
