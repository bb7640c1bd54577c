#include "storage/save_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

namespace folioset {
namespace {

double Now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

Locked LockWithin(FileOps& files, int fd, int operation, bool* waited) {
  if (waited != nullptr) *waited = false;
  // Tried again and again rather than waited for in flock: a blocking wait
  // has no bound, and an alarm to end it would be a signal the console
  // handles for its own ends. Another save holds it for milliseconds.
  const double until = Now() + kSaveLockWaitSeconds;
  long pause_ns = 1000000;
  for (;;) {
    if (files.Flock(fd, operation | LOCK_NB) == 0) return Locked::kHeld;
    if (errno != EWOULDBLOCK) return Locked::kNoLocks;
    if (waited != nullptr) *waited = true;
    if (Now() >= until) return Locked::kWaitedOut;
    const struct timespec pause = {0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 16000000) pause_ns *= 2;
  }
}

SaveLock::SaveLock(FileOps& files, const std::string& directory) : files_(files) {
  fd_ = files_.Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd_ < 0) return;
  const Locked locked = LockWithin(files_, fd_, LOCK_EX);
  if (locked == Locked::kHeld) {
    held_ = true;
    return;
  }
  waited_out_ = locked == Locked::kWaitedOut;
  files_.Close(fd_);
  fd_ = -1;
}

SaveLock::~SaveLock() {
  // Closing the descriptor lets go of the lock.
  if (fd_ >= 0) files_.Close(fd_);
}

}  // namespace folioset
