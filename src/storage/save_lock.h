// The locks that keep the project's programs from saving over one another.
// An advisory lock (flock) on the file's directory makes a save's check for
// another program's version, the keeping of that version and the
// replacement one step, with no lock file ever made. And during a save in
// place, and only then, the data file itself is locked: the directory of a
// file bind-mounted at two paths (a volume's file in two containers) is two
// directories, but the file is one. Readers take that lock shared while
// they read, so that they never read a save in place half done. No lock is
// held between commands, and none on the file for a save by rename.
#pragma once

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// How long a save waits for another to let go of a lock before it goes on
// without it (the directory's) or gives up (the file's, for a write in
// place), and a reader before it reads all the same: long enough for any
// save of this project, short enough that another user who holds a lock on
// a shared directory or a file they may read cannot stop a save for long.
constexpr int kSaveLockWaitSeconds = 5;

// What a wait for a lock ended in.
enum class Locked {
  kHeld,       // taken
  kNoLocks,    // the file system has no locks (or the lock call failed): none to wait for
  kWaitedOut,  // another process held it for the whole wait
};

// The step named where a save in place, or a repair, finds the file still
// being written in place by another program after the wait.
inline constexpr char kBeingWrittenInPlaceStep[] =
    "being written in place by another program, which held it for the whole wait";

// Takes `operation` (LOCK_EX or LOCK_SH) on the open file or directory `fd`,
// waiting for it at most kSaveLockWaitSeconds. Closing `fd` lets go of it.
// `waited`, where given, says whether another held it at first.
Locked LockWithin(FileOps& files, int fd, int operation, bool* waited = nullptr);

// Held from construction to destruction where it could be taken. Where the
// directory cannot be opened or locked (no read permission on it, a file
// system without locks) the save goes on without it, as it does after the
// wait; only the wait is worth a word.
class SaveLock {
 public:
  SaveLock(FileOps& files, const std::string& directory);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  bool held() const { return held_; }
  // Another process held the lock for the whole of the wait.
  bool waited_out() const { return waited_out_; }

 private:
  FileOps& files_;
  int fd_ = -1;
  bool held_ = false;
  bool waited_out_ = false;
};

}  // namespace folioset
