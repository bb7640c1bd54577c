// The step on a file that failed or was refused, as a value: the call that
// failed, or the check that refused to go on. Storage names the step; the
// faces put it into words (words/step_words.h).
#pragma once

namespace folioset {

enum class Step {
  kNone,  // nothing failed
  // Calls, each named after the one that failed.
  kOpen,
  kOpenForWriting,  // open, where the file was to be written
  kCreateTemporaryFile,
  kLstat,
  kFstat,
  kReadlink,
  kRead,
  kWrite,
  kFallocate,
  kFtruncate,
  kFsync,
  kClose,
  kSyncDirectory,
  kLink,
  kRename,
  kFchmod,
  kListxattr,
  kGetxattr,     // with the attribute's name as the detail
  kSetxattr,     // with the attribute's name as the detail
  kRemovexattr,  // with the attribute's name as the detail
  // Checks that refused to go on.
  kNotRegularFile,
  kNotWritable,
  // Another user's link in a sticky world-writable directory, not followed.
  kOthersLink,
  // Another user's file in a sticky world-writable directory, not written.
  kOthersFile,
  // Another program held the file for the whole wait while writing it in place.
  kBeingWrittenInPlace,
};

}  // namespace folioset
