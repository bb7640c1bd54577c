/*
 * Runs the CSV binary in a child process and collects what it writes and how it ends. Three pipes
 * link parent and child, and one poll loop both feeds standard input and drains standard output
 * and error, because doing these in turn could deadlock once a pipe filled up. The loop ends when
 * both output streams are closed, on a timeout or on a poll error; only then is the child reaped
 * and its status decoded.
 */
#include "csv_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace folioset::testing {

const char* CsvProgramPath() { return FOLIOSET_CSV_BINARY; }

CsvRun RunCsv(const std::string& dir, const std::vector<std::string>& args,
              const std::string& input, const std::string& stdout_path) {
  // A program that stops reading must not take the test down with it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program; dup2 clears that flag on
  // descriptors 0, 1 and 2. A leaked write end would hold back end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(CsvProgramPath()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], 0);
    if (stdout_path.empty()) {
      ::dup2(out[1], 1);
    } else {
      // Opened before chdir, so a relative path is resolved against the test's directory, not
      // `dir`.
      const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(125);
      ::dup2(fd, 1);
    }
    ::dup2(err[1], 2);
    // An ignored signal stays ignored across exec, so the default has to be restored here.
    signal(SIGPIPE, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  CsvRun run;
  std::size_t sent = 0;
  int to_child = in[1];
  // With nothing to send, closing at once gives the program an immediate end of input.
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  int from[2] = {out[0], err[0]};
  std::string* into[2] = {&run.out, &run.err};
  while (from[0] >= 0 || from[1] >= 0) {
    // poll skips negative descriptors, so a stream set to -1 simply drops out.
    struct pollfd fds[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
    // A minute at most: a program that hangs fails the test instead of stalling it.
    const int ready = ::poll(fds, 3, 60000);
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready < 0 && errno != EINTR) break;
    if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(to_child, input.data() + sent, input.size() - sent);
      if (put > 0) sent += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN) sent = input.size();  // it stopped reading
      if (sent == input.size()) {
        ::close(to_child);
        to_child = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, which picks up remaining bytes and then returns 0 to close
      // the stream.
      if (from[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(from[i], buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        ::close(from[i]);
        from[i] = -1;
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  for (int fd : from) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    run.exited = true;
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

}  // namespace folioset::testing
