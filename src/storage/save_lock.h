// The lock that makes a save's check for another program's version, the
// keeping of that version and the replacement one step among the project's
// programs: an advisory lock (flock) on the file's directory, which exists
// anyway, so that no lock file is ever made and the data file itself is
// never locked.
#pragma once

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// How long a save waits for another to let go of the lock before it goes on
// without it: long enough for any save of this project to check, keep and
// rename, short enough that another user who holds the lock on a shared
// directory cannot stop a save.
constexpr int kSaveLockWaitSeconds = 5;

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
