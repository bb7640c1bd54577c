// Prints the resident memory of the program, in KiB, while it waits at its
// first menu prompt: after start and load, before any command.
//
//   folioset_resident_at_menu DIR PROGRAM
//
// The program starts in DIR in a new session, with pipes for input and
// output; once the prompt has been written it is waiting for input, and its
// VmRSS is read from /proc. Closing the input then ends it. Unlike a peak
// from wait4 (what /usr/bin/time reports), this counts the program's own
// pages only, not those of the process it was started from.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR PROGRAM\n", argv[0]);
    return 2;
  }
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setsid();
    if (chdir(argv[1]) != 0) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(argv[2], argv[2], static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);

  static constexpr char kPrompt[] = "Choose your selection: ";
  std::string seen;
  char buf[4096];
  bool waiting = false;
  for (;;) {
    const ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, static_cast<std::size_t>(got));
    if (seen.size() >= sizeof kPrompt - 1 &&
        seen.compare(seen.size() - (sizeof kPrompt - 1), std::string::npos, kPrompt) == 0) {
      waiting = true;
      break;
    }
  }
  long rss_kib = -1;
  if (waiting) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::stol(line.substr(6));
    }
  }
  close(in[1]);
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  int status;
  waitpid(pid, &status, 0);
  if (rss_kib < 0) {
    std::fprintf(stderr, "the program never waited at the menu\n");
    return 1;
  }
  std::printf("%ld\n", rss_kib);
  return 0;
}
