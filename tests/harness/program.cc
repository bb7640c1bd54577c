#include "program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

constexpr std::size_t kMaxScreen = std::size_t{4} << 20;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The test process ignores SIGPIPE (see RunScript) and may have changed
// other signals; the program must meet them as a shell leaves them.
void DefaultSignals() {
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// On the pseudo-terminal, the program meets a terminal as a person's is
// named, whatever the tests were started from (CI often names none), so
// that its line editor is the one at work.
void ATerminalThatCanEdit() { ::setenv("TERM", "xterm", 1); }

[[noreturn]] void ExecProgram(const std::string& dir, const char* path = ProgramPath(),
                              const std::vector<std::string>& args = {}) {
  if (::chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv = {const_cast<char*>(path)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(path, argv.data());
  _exit(127);
}

// The write(2) calls of process `pid`, or -1 if /proc does not tell.
long long WriteCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// The CPU time, user and system, of live process `pid` in milliseconds, or
// -1 if /proc does not tell.
long long CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it do not.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  long long utime = -1, stime = -1;
  // State is field 3 of the line; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return -1;
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The start and the end of a long output, for a failure message.
std::string Ends(const std::string& s) {
  if (s.size() <= 400) return '"' + Excerpt(s, 0, 400) + '"';
  return std::to_string(s.size()) + " bytes: \"" + Excerpt(s, 0, 200) + "\" ... \"" +
         Excerpt(s, s.size() - 200, 200) + '"';
}

void Decode(int status, bool& exited, int& exit_status, int& sig) {
  if (WIFEXITED(status)) {
    exited = true;
    exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    sig = WTERMSIG(status);
  }
}

}  // namespace

const char* ProgramPath() { return FOLIOSET_BINARY; }

const char* CopyForAnyone(const char* program) {
  static std::map<std::string, std::string> copies;
  static TempDir dir;  // removed with the copies when the tests end
  std::string& copy = copies[program];
  if (copy.empty()) {
    copy = dir.File(std::to_string(copies.size()) + "-" + std::string(::basename(program)));
    WriteFile(copy, ReadFile(program));
    if (::chmod(dir.path().c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) std::abort();
  }
  return copy.c_str();
}

RunResult RunScript(const std::string& dir, const std::string& script, const RunOptions& options) {
  return RunProgram(ProgramPath(), {}, dir, script, options);
}

RunResult RunProgram(const char* program, const std::vector<std::string>& args,
                     const std::string& dir, const std::string& script, const RunOptions& options) {
  // A program that ends early must not take the test down with it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  const bool made_in = options.reset_input
                           ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0
                           : ::pipe2(in, O_CLOEXEC) == 0;
  if (!made_in || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  // A stream socket closed with data unread in it resets the connection:
  // this byte, never read, makes the close after the script do that.
  if (options.reset_input && ::write(in[0], "", 1) != 1) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    DefaultSignals();
    if (options.before_exec) options.before_exec();
    ExecProgram(dir, program, args);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  // What is to be sent now, and the later parts still held back.
  std::string input = script;
  std::size_t sent = 0;
  std::size_t next_later = 0;
  std::size_t seen = 0;  // of the output, where the next `after` is looked for
  int to_child = in[1];
  auto close_if_done = [&] {
    if (sent == input.size() && next_later == options.later.size() && to_child >= 0) {
      ::close(to_child);
      to_child = -1;
    }
  };
  close_if_done();
  // Standard output and standard error, each read until the program closes it.
  int from_child[2] = {out[0], err[0]};
  std::string* const sinks[2] = {&result.output, &result.errors};
  const long long deadline =
      NowMs() +
      (options.kill_after_ms > 0 ? options.kill_after_ms : options.timeout_seconds * 1000LL);
  long long pause_end = -1;  // while standard output is left unread
  long long cpu_at_pause = -1;
  while (from_child[0] >= 0 || from_child[1] >= 0) {
    if (pause_end >= 0 && NowMs() >= pause_end) {
      const long long cpu = CpuMs(pid);
      if (cpu >= 0 && cpu_at_pause >= 0) result.paused_cpu_ms = cpu - cpu_at_pause;
      pause_end = -1;
    }
    if (next_later < options.later.size() && sent == input.size()) {
      const std::string& after = options.later[next_later].after;
      const std::size_t at = result.output.find(after, seen);
      if (at != std::string::npos) {
        // The program has shown what comes before it waits: it is alive.
        if (next_later == 0) result.write_calls = WriteCalls(pid);
        seen = at + after.size();
        input = options.later[next_later++].input;
        sent = 0;
        close_if_done();
      }
    }
    // poll skips the negative descriptors of closed streams, and of one
    // left unread.
    struct pollfd fds[3] = {{pause_end >= 0 ? -1 : from_child[0], POLLIN, 0},
                            {from_child[1], POLLIN, 0},
                            {sent < input.size() ? to_child : -1, POLLOUT, 0}};
    long long left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = options.kill_after_ms <= 0;
      ::kill(pid, SIGKILL);
      break;
    }
    if (result.output.size() + result.errors.size() > options.max_output) {
      result.runaway = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (pause_end >= 0) left = std::min(left, pause_end - NowMs() + 1);
    if (::poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(to_child, input.data() + sent, input.size() - sent);
      if (put > 0) sent += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN) {
        // The program stopped reading: nothing more goes to it.
        sent = input.size();
        next_later = options.later.size();
      }
      close_if_done();
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(from_child[i], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(from_child[i]);
        from_child[i] = -1;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(got));
      if (i == 0 && options.pause_reading_ms > 0 && cpu_at_pause < 0) {
        cpu_at_pause = CpuMs(pid);
        pause_end = NowMs() + options.pause_reading_ms;
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  for (const int fd : from_child) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Decode(status, result.exited, result.exit_status, result.signal);
  if (result.timed_out) {
    ADD_FAILURE() << "the program did not end within " << options.timeout_seconds << " s; it wrote "
                  << Ends(result.output);
  }
  if (result.runaway) {
    ADD_FAILURE() << "the program ran away: it wrote more than " << options.max_output << " bytes, "
                  << Ends(result.output);
  }
  return result;
}

PtyProgram::PtyProgram(const std::string& dir, const std::function<void()>& before_exec,
                       const char* program) {
  struct winsize size = {24, 80, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    DefaultSignals();
    ATerminalThatCanEdit();
    if (before_exec) before_exec();
    ExecProgram(dir, program);
  }
  if (pid_ < 0) std::abort();
}

namespace {

// What the job-control shell of PtyProgram does when its job stops.
enum class OnStop {
  kFg,    // gives the terminal back and continues it
  kBg,    // continues it in the background
  kKill,  // kill %1: SIGTERM and SIGCONT
};

// The job-control shell of PtyProgram: the session leader on the terminal,
// with the program as its one job, started in the background with `input`
// on its standard input if `background`. Its stops are met as `on_stop`
// says, the last entry for all later stops; a stop after kKill ends it all.
[[noreturn]] void RunShell(const std::string& dir, bool background, const std::string& input,
                           const std::vector<OnStop>& on_stop, int fg_after_ms) {
  // A shell takes the terminal back while it is in the background.
  signal(SIGTTOU, SIG_IGN);
  int job_input[2] = {-1, -1};
  if (background && ::pipe(job_input) != 0) _exit(125);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    if (background) {
      ::dup2(job_input[0], 0);
      ::close(job_input[0]);
      ::close(job_input[1]);
    } else {
      // Started only once it has the terminal, as a shell's job is.
      while (::tcgetpgrp(0) != ::getpid()) ::usleep(1000);
    }
    DefaultSignals();
    ExecProgram(dir);
  }
  ::setpgid(job, job);
  if (background) {
    ::close(job_input[0]);
    if (::write(job_input[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      _exit(125);
    }
    ::close(job_input[1]);
  } else {
    ::tcsetpgrp(0, job);
  }
  bool killed = false;
  for (std::size_t stops = 0;; ++stops) {
    int status = 0;
    if (::waitpid(job, &status, WUNTRACED) != job) _exit(125);
    if (WIFSTOPPED(status)) {
      if (killed) {
        ::kill(-job, SIGKILL);
        _exit(123);
      }
      ::tcsetpgrp(0, ::getpgrp());
      const OnStop action = on_stop[std::min(stops, on_stop.size() - 1)];
      if (action == OnStop::kFg) {
        ::usleep(static_cast<useconds_t>(fg_after_ms) * 1000);
        ::tcsetpgrp(0, job);
      } else {
        // The user types the next command while the job is stopped or in
        // the background.
        struct termios line_editor;
        ::tcgetattr(0, &line_editor);
        line_editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(0, TCSANOW, &line_editor);
      }
      if (action == OnStop::kKill) {
        ::kill(-job, SIGTERM);
        killed = true;
      }
      ::kill(-job, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
    _exit(124);
  }
}

}  // namespace

PtyProgram::PtyProgram(const std::string& dir, JobControl job_control) {
  struct winsize size = {24, 80, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ATerminalThatCanEdit();
    RunShell(dir, false, "",
             job_control.bg ? std::vector<OnStop>{OnStop::kBg, OnStop::kKill}
                            : std::vector<OnStop>{OnStop::kFg},
             job_control.fg_after_ms);
  }
  if (pid_ < 0) std::abort();
}

PtyProgram::PtyProgram(const std::string& dir, const BackgroundJob& job) {
  struct winsize size = {24, 80, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ATerminalThatCanEdit();
    RunShell(dir, true, job.input, {OnStop::kKill}, 0);
  }
  if (pid_ < 0) std::abort();
}

PtyProgram::~PtyProgram() {
  if (!exited_ && signal_ == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProgram::Signal(int sig) { ::kill(pid_, sig); }

void PtyProgram::HangUp() {
  ::close(master_);
  master_ = -1;
}

void PtyProgram::Type(const std::string& keys) {
  std::size_t sent = 0;
  while (sent < keys.size()) {
    const ssize_t put = ::write(master_, keys.data() + sent, keys.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
}

void PtyProgram::Resize(unsigned short rows, unsigned short cols) {
  const struct winsize size = {rows, cols, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProgram::Drain(int timeout_ms) {
  if (screen_.size() > kMaxScreen) return;
  // A closed terminal (a negative descriptor) is only waited on.
  struct pollfd fd = {master_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return;
  char buf[4096];
  const ssize_t got = ::read(master_, buf, sizeof buf);
  if (got > 0) screen_.append(buf, static_cast<std::size_t>(got));
}

bool PtyProgram::WaitFor(const std::string& text, int timeout_seconds) {
  const long long deadline = NowMs() + timeout_seconds * 1000LL;
  for (;;) {
    const std::size_t at = screen_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    if (screen_.size() > kMaxScreen) {
      ADD_FAILURE() << "the program ran away: its screen grew past " << kMaxScreen << " bytes, "
                    << Ends(screen_);
      return false;
    }
    if (NowMs() >= deadline) return false;
    Drain(50);
  }
}

bool PtyProgram::WaitExit(int timeout_seconds) {
  const long long deadline = NowMs() + timeout_seconds * 1000LL;
  while (NowMs() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      Decode(status, exited_, exit_status_, signal_);
      // The terminal hands on what the program wrote last a moment after
      // it ended: read until the terminal says it is closed (EIO) or has
      // been quiet for a while, or the last words would be missed.
      for (std::size_t before = screen_.size() + 1; before != screen_.size();) {
        before = screen_.size();
        Drain(200);
      }
      return true;
    }
    Drain(20);
  }
  return false;
}

struct termios PtyProgram::Settings() const {
  struct termios t {};
  ::tcgetattr(master_, &t);
  return t;
}

std::string OnPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon - start);
    const std::string file = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

}  // namespace folioset::testing
