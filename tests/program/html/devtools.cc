/*
 * Starts a headless browser as a child process and talks to it over two pipes, one command at a
 * time. Each command goes out through Send, which numbers it and then pulls messages with Next
 * until the reply of that number comes, queueing events met on the way. Open takes its load event
 * from that same queue before it reads the pipe again. The first failure is kept in error_, which
 * nothing here clears, so every later command returns "" at once and a caller may check ok() after
 * several calls.
 */
#include "devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace folioset::testing {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A plain search, not a parser: the first "key":" anywhere in the text wins, however deeply
// nested, and it must be written without spaces. A value that is a number or an object does not
// match and gives "", the same as an empty string.
std::string JsonString(const std::string& json, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  std::size_t at = json.find(start);
  if (at == std::string::npos) return "";
  std::string out;
  for (at += start.size(); at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\') {
      out += json[at];
      continue;
    }
    const char c = json[++at];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'u') {
      // A code point in UTF-8; the pages' texts need no surrogate pairs here.
      const unsigned v =
          static_cast<unsigned>(std::strtoul(json.substr(at + 1, 4).c_str(), nullptr, 16));
      // Leaves `at` on the last hex digit; the loop's own ++at steps past it.
      at += 4;
      if (v < 0x80) {
        out += static_cast<char>(v);
      } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | v >> 6);
        out += static_cast<char>(0x80 | (v & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | v >> 12);
        out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
      }
    } else {
      out += c;  // \" \\ \/
    }
  }
  return out;
}

DevTools::DevTools(const std::string& chromium, const std::string& dir) {
  int in[2];   // commands: we write, the browser reads on fd 3
  int out[2];  // replies: the browser writes on fd 4, we read
  // Close-on-exec keeps these descriptors out of any program started; the browser gets its two
  // through dup2, whose copies do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--hide-scrollbars",
                                   "--lang=en-US",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + dir + "/devtools-profile",
                                   "about:blank"};
  pid_ = ::fork();
  if (pid_ == 0) {
    // Out of the way of 3 and 4 first, then onto them.
    const int read_end = ::fcntl(in[0], F_DUPFD, 10);
    const int write_end = ::fcntl(out[1], F_DUPFD, 10);
    ::dup2(read_end, 3);
    ::dup2(write_end, 4);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    // execv wants writable pointers ended by a null one. They point into the child's own copy of
    // `args`, which lives until the exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With the child's ends closed on this side, a browser that dies shows up in Next as end of file
  // instead of a wait for the timeout.
  to_browser_ = in[1];
  from_browser_ = out[0];
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // Sent to the browser itself, as there is no session yet. The target's id is needed to attach,
  // and attaching gives the session id that Send puts into each command for the page.
  const std::string target = Send("Target.createTarget", "{\"url\":\"about:blank\"}", false);
  const std::string id = JsonString(target, "targetId");
  if (id.empty()) {
    if (error_.empty()) error_ = "no page: " + target;
    return;
  }
  const std::string attached =
      Send("Target.attachToTarget", "{\"targetId\":" + Json(id) + ",\"flatten\":true}", false);
  session_ = JsonString(attached, "sessionId");
  if (session_.empty() && error_.empty()) error_ = "not attached: " + attached;
  // Page events, among them the load event that Open waits for, are sent only once this domain is
  // enabled.
  if (ok()) Call("Page.enable");
}

// Also runs after a constructor that gave up early, hence the checks: kill with a pid of -1 would
// signal every process it may. The wait reaps the child so that no zombie stays behind.
DevTools::~DevTools() {
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

// One read may bring half a message or several. Whatever follows the first zero byte stays in
// pending_ for the next call, which then may not need to read at all.
std::string DevTools::Next() {
  for (;;) {
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    // A browser that stops answering must not hang the suite.
    pollfd p = {from_browser_, POLLIN, 0};
    // The five minutes apply to each wait, not to a whole message. A hangup counts as ready too,
    // and the read below then returns 0.
    if (::poll(&p, 1, 300 * 1000) != 1) {
      error_ = "the browser did not answer";
      return "";
    }
    char buffer[1 << 16];
    const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = "the browser closed its pipe";
      return "";
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string DevTools::Send(const std::string& method, const std::string& params, bool to_page) {
  if (!ok()) return "";
  const int id = ++id_;
  std::string message = "{\"id\":" + std::to_string(id) +
                        (to_page ? ",\"sessionId\":" + Json(session_) : std::string()) +
                        ",\"method\":" + Json(method) + ",\"params\":" + params + "}";
  message += '\0';
  // A pipe may take only part of a long message, so the rest is offered again from where it
  // stopped.
  for (std::size_t at = 0; at < message.size();) {
    const ssize_t n = ::write(to_browser_, message.data() + at, message.size() - at);
    if (n <= 0) {
      error_ = std::string("write to the browser: ") + std::strerror(errno);
      return "";
    }
    at += static_cast<std::size_t>(n);
  }
  // The comma keeps id 1 from matching the reply to id 12.
  const std::string mark = "{\"id\":" + std::to_string(id) + ",";
  for (;;) {
    std::string reply = Next();
    if (reply.empty()) return "";
    if (reply.rfind(mark, 0) != 0) {
      if (reply.find("\"method\":") != std::string::npos) events_.push_back(reply);
      continue;
    }
    // Only an error directly after the id is the command's own; the same characters further in may
    // be part of a result.
    if (reply.find("\"error\":{") == mark.size()) {
      error_ = method + ": " + reply;
      return "";
    }
    return reply;
  }
}

std::string DevTools::Call(const std::string& method, const std::string& params) {
  return Send(method, params, true);
}

void DevTools::Open(const std::string& url, int width, int height, bool script) {
  Call("Emulation.setDeviceMetricsOverride", "{\"width\":" + std::to_string(width) +
                                                 ",\"height\":" + std::to_string(height) +
                                                 ",\"deviceScaleFactor\":1,\"mobile\":false}");
  Call("Emulation.setScriptExecutionDisabled",
       std::string("{\"value\":") + (script ? "false" : "true") + "}");
  // From a blank page, so that an address differing only in its fragment
  // loads anew.
  for (const std::string& to : {std::string("about:blank"), url}) {
    // Drops events of the page before, whose load event would otherwise end this wait too early.
    events_.clear();
    if (Call("Page.navigate", "{\"url\":" + Json(to) + "}").empty()) return;
    for (;;) {
      // The load event may have come before the reply to Page.navigate, and then it is already in
      // the queue.
      std::string event;
      if (events_.empty()) {
        event = Next();
      } else {
        event = events_.front();
        events_.pop_front();
      }
      if (event.empty()) return;
      if (event.find("\"method\":\"Page.loadEventFired\"") != std::string::npos) break;
    }
  }
}

// Waits for a promise to settle and asks for the value itself, not a handle to it. Only a string
// comes back: a number or a boolean yields "" with no error. A script that throws sets error_,
// which stops all later calls on this object.
std::string DevTools::Evaluate(const std::string& expression) {
  const std::string reply =
      Call("Runtime.evaluate", "{\"expression\":" + Json(expression) +
                                   ",\"awaitPromise\":true,\"returnByValue\":true}");
  if (reply.find("\"exceptionDetails\"") != std::string::npos) {
    error_ = "script failed: " + reply.substr(0, 2000);
    return "";
  }
  return JsonString(reply, "value");
}

}  // namespace folioset::testing
