// Runs the real folioset binary as its users do: a script piped through it in
// a new session without a controlling terminal, or keys typed into a
// pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace folioset::testing {

struct RunResult {
  std::string output;    // everything written to standard output
  std::string errors;    // everything written to standard error
  int exit_status = -1;  // valid when exited
  int signal = 0;        // the signal that ended it, if any
  bool exited = false;
  bool timed_out = false;  // killed after the time limit: it hung
  bool runaway = false;    // killed for writing more than max_output bytes
  // The write(2) calls the program had made when it first waited for a part
  // of RunOptions::later, read from /proc while it still lived (a process
  // that has ended shows its counts to root alone); -1 where unknown or with
  // no later part. A script piped in at once should cost a handful, not one
  // a line.
  long long write_calls = -1;
  // The CPU time (user and system) the program used while its standard
  // output went unread for RunOptions::pause_reading_ms; -1 where unknown.
  long long paused_cpu_ms = -1;
};

struct RunOptions {
  // Runs in the child just before exec (set limits, signal dispositions,
  // other files for standard output...). The child starts as a shell starts
  // a program: every signal at its default action and none blocked.
  std::function<void()> before_exec;
  // A program that does not end by itself by then, or that writes more than
  // max_output bytes (it loops without reading its input), is killed and the
  // test fails at once, with the start and end of what it wrote.
  int timeout_seconds = 10;
  std::size_t max_output = std::size_t{4} << 20;
  // When above 0: SIGKILL the program this many milliseconds after its
  // start, as a crash or a power cut would end it (not counted as timed_out).
  int kill_after_ms = 0;
  // Input that comes only once the program waits for it: each part is sent
  // when standard output has shown its `after` text (past the texts of the
  // parts before it). Standard input stays open until the last part is sent.
  struct Later {
    std::string after;
    std::string input;
  };
  std::vector<Later> later;
  // Standard input is a socket whose other end resets the connection once
  // the script is sent: the program reads the whole script, then its next
  // read fails with ECONNRESET.
  bool reset_input = false;
  // When above 0: once the first output has come, standard output is left
  // unread this many milliseconds, and the program's CPU time meanwhile is
  // measured (RunResult::paused_cpu_ms).
  int pause_reading_ms = 0;
};

// Pipes `script` into the program started in `dir`, in a new session (so it
// has no controlling terminal), and collects its standard output and
// standard error apart until it ends.
RunResult RunScript(const std::string& dir, const std::string& script,
                    const RunOptions& options = {});

// The same for any program of the project: `program`, given `args`.
RunResult RunProgram(const char* program, const std::vector<std::string>& args,
                     const std::string& dir, const std::string& script,
                     const RunOptions& options = {});

// The path of the binary under test.
const char* ProgramPath();

// The program on a pseudo-terminal, started in `dir`.
class PtyProgram {
 public:
  // `before_exec` runs in the child just before exec, if given. Standard
  // input, output and error are the terminal; signals as for RunScript.
  // `program` is the binary to run (the one under test, or a copy of it
  // that another user may run).
  explicit PtyProgram(const std::string& dir, const std::function<void()>& before_exec = {},
                      const char* program = ProgramPath());
  // With `job_control`, the program runs as a job of a small shell that owns
  // the terminal: the program is its foreground process group, so a stop
  // (Ctrl-Z) really stops it, and the shell then gives the terminal back to
  // it and continues it after `fg_after_ms`, as `fg` would. With `bg`, the
  // shell instead keeps the terminal, turns ICANON and ECHO off (as a line
  // editor does while the user types the next command) and continues the
  // job in the background, as `bg` would; at the job's next stop it sends
  // SIGTERM and SIGCONT, as `kill %1` does. The shell ends as the program
  // did. Signal() then reaches the shell, not the program.
  struct JobControl {
    int fg_after_ms;
    bool bg = false;
  };
  PtyProgram(const std::string& dir, JobControl job_control);
  // Or the program is a background job of that shell from the start, with
  // `input` on its standard input (a pipe), as `printf '7\n' | folioset &`
  // starts it: at its first stop (a background job stops as soon as it
  // would change the terminal's settings), the shell turns ICANON and ECHO
  // off and sends it SIGTERM and SIGCONT. Either way, a job that stops once
  // more after the SIGTERM is killed with SIGKILL, and the shell ends with
  // status 123.
  struct BackgroundJob {
    std::string input;
  };
  PtyProgram(const std::string& dir, const BackgroundJob& job);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Sends `sig` to the program.
  void Signal(int sig);
  // Closes the terminal, as closing its window or a dropped connection does:
  // the program, which leads the terminal's session, gets SIGHUP, and the
  // terminal fails its reads and writes. The screen shows nothing more.
  void HangUp();
  // Types `keys` on the terminal.
  void Type(const std::string& keys);
  // Gives the terminal a new size, as a window resized does (SIGWINCH).
  void Resize(unsigned short rows, unsigned short cols);
  // Reads the screen until `text` shows up after what earlier calls
  // consumed; false if it did not within the time limit, or if the screen
  // grew past 4 MiB (a program that runs away).
  bool WaitFor(const std::string& text, int timeout_seconds = 10);
  // Waits for the program to end; false if it did not in time.
  bool WaitExit(int timeout_seconds = 10);
  // The terminal's settings as the program left them.
  struct termios Settings() const;

  const std::string& screen() const { return screen_; }
  bool exited() const { return exited_; }
  int exit_status() const { return exit_status_; }
  int signal() const { return signal_; }
  pid_t pid() const { return pid_; }

 private:
  void Drain(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t consumed_ = 0;
  bool exited_ = false;
  int exit_status_ = -1;
  int signal_ = 0;
};

// A copy of `program` that every user can run, for tests that play another
// user: the build tree may lie in a directory only its owner can enter (a
// clone in root's home). Made once per path and test process.
const char* CopyForAnyone(const char* program = ProgramPath());

// The program `name` as the shell would find it on PATH; "" where it is not
// installed, for a test that needs it to skip and say so.
std::string OnPath(const std::string& name);

}  // namespace folioset::testing
