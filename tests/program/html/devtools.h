// Debian's headless Chromium driven through its DevTools protocol, over the
// pipe it offers for that (--remote-debugging-pipe: commands in on fd 3,
// replies and events out on fd 4, each a JSON text ended by a zero byte):
// what the page is like at a viewport, on paper, and to a screen reader, as
// only the browser itself can say.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>

namespace folioset::testing {

class DevTools {
 public:
  // Starts the browser with a profile and home in `dir`, one page open.
  // ok() is false, with the reason in error(), where it could not be.
  DevTools(const std::string& chromium, const std::string& dir);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Sends a command to the page (`params` a JSON object) and returns its
  // reply, the whole JSON text; "" after a failure, kept in error().
  std::string Call(const std::string& method, const std::string& params = "{}");

  // Opens `url` in a viewport of `width` by `height` CSS pixels, with script
  // run or not, and waits for its load to end.
  void Open(const std::string& url, int width, int height, bool script = true);

  // The value of `expression` (a string, or a promise of one) in the page.
  std::string Evaluate(const std::string& expression);

 private:
  std::string Send(const std::string& method, const std::string& params, bool to_page);
  std::string Next();  // the next message, or "" once the pipe fails

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int id_ = 0;
  std::string session_;
  std::string pending_;             // bytes read past the last message
  std::deque<std::string> events_;  // events that came while a reply was awaited
  std::string error_;
};

// `text` as a JSON string, quoted.
std::string Json(const std::string& text);
// The string after "`key`": in `json`, unquoted; "" where there is none.
std::string JsonString(const std::string& json, const std::string& key);

}  // namespace folioset::testing
