// at_write N SIGNAL PROGRAM ARGS...: runs PROGRAM as it is, static or not,
// and sends it SIGNAL as it is about to make its N-th call that changes a
// file in place (pwrite, ftruncate, fallocate): with SIGKILL, that call never
// runs, as if the machine's process had been killed right before it; with
// any other signal, the program gets it there and goes on as it handles it.
// With SIGNAL 0, N is instead a pause in milliseconds before each such
// call: a slow disk, for a save in place that others meet under way.
// Ends as PROGRAM ended, by its exit status or by the signal that ended it.
// Exits 125 where the system allows no tracing (a container's seccomp, a
// Yama policy), for the test to skip and say so.
#include <errno.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kCannotTrace = 125;

bool ChangesInPlace(unsigned long long nr) {
  return nr == SYS_pwrite64 || nr == SYS_ftruncate || nr == SYS_fallocate || nr == SYS_pwritev ||
         nr == SYS_pwritev2;
}

[[noreturn]] void EndAs(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  std::signal(sig, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigaddset(&all, sig);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  ::raise(sig);
  std::exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: at_write N SIGNAL PROGRAM ARGS...\n");
    return 2;
  }
  const long at = std::strtol(argv[1], nullptr, 10);
  const int sig = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  const pid_t child = ::fork();
  if (child < 0) return kCannotTrace;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
    // LeakSanitizer stops the program's threads by tracing them at its exit,
    // which a program already traced cannot allow: its leak check is left to
    // the runs of the program without this tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::raise(SIGSTOP);
    ::execv(argv[3], argv + 3);
    _exit(127);
  }
  int status;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    if (::waitpid(child, &status, 0) == child) EndAs(status);
    return kCannotTrace;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  long seen = 0;
  int pass = 0;  // the signal to hand on at the next resume
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(pass)) != 0) break;
    pass = 0;
    if (::waitpid(child, &status, 0) != child) return kCannotTrace;
    if (WIFEXITED(status) || WIFSIGNALED(status)) EndAs(status);
    if (!WIFSTOPPED(status)) continue;
    const int stop = WSTOPSIG(status);
    if (stop != (SIGTRAP | 0x80)) {
      // A signal for the program (or the stop after its exec): handed on.
      if (stop != SIGTRAP && stop != SIGSTOP) pass = stop;
      continue;
    }
    struct __ptrace_syscall_info info;
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0)
      continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !ChangesInPlace(info.entry.nr)) continue;
    if (sig == 0) {
      const struct timespec pause = {at / 1000, (at % 1000) * 1000000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    if (++seen != at) continue;
    ::kill(child, sig);
    if (sig == SIGKILL) {
      while (::waitpid(child, &status, 0) == child && !WIFSIGNALED(status) && !WIFEXITED(status)) {
      }
      EndAs(status);
    }
  }
  if (::waitpid(child, &status, 0) == child) EndAs(status);
  return kCannotTrace;
}
