// Runs one command as bench/run measures it and prints its wall time.
//
//   folioset_time_run DIR IN OUT COMMAND [ARGS...]
//
// The command starts in DIR, in a new session (so it has no controlling
// terminal), with standard input from IN and standard output to OUT. Prints
// the microseconds from just before the spawn to the end of the wait, and
// exits 1 if the command did not exit with status 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

extern char** environ;

namespace {

double NowMicros() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DIR IN OUT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, argv[1]);
  posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  const double start = NowMicros();
  pid_t pid;
  if (posix_spawnp(&pid, argv[4], &actions, &attr, argv + 4, environ) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double elapsed = NowMicros() - start;
  std::printf("%.1f\n", elapsed);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
