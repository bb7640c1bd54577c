/*
 * Words a failed or refused step and builds the single line that reports it. StepWords supplies
 * the middle of the line, FailureLine adds the file, detail and system reason around it, and
 * FailureLineIfAny is for callers that may have no failure to tell.
 */
#include "words/step_words.h"

#include <cstring>
#include <string>

namespace folioset {

// Returns string literals, so the pointer stays valid for the whole run.
const char* StepWords(Step step) {
  switch (step) {
    case Step::kNone:
      return "";
    case Step::kOpen:
      return "open";
    case Step::kOpenForWriting:
      return "open for writing";
    case Step::kCreateTemporaryFile:
      return "create temporary file";
    case Step::kLstat:
      return "lstat";
    case Step::kFstat:
      return "fstat";
    case Step::kReadlink:
      return "readlink";
    case Step::kRead:
      return "read";
    case Step::kWrite:
      return "write";
    case Step::kFallocate:
      return "fallocate";
    case Step::kFtruncate:
      return "ftruncate";
    case Step::kFsync:
      return "fsync";
    case Step::kClose:
      return "close";
    case Step::kSyncDirectory:
      return "sync directory";
    case Step::kLink:
      return "link";
    case Step::kRename:
      return "rename";
    case Step::kFchmod:
      return "fchmod";
    case Step::kListxattr:
      return "listxattr";
    case Step::kGetxattr:
      return "getxattr";
    case Step::kSetxattr:
      return "setxattr";
    case Step::kRemovexattr:
      return "removexattr";
    case Step::kNotRegularFile:
      return "not a regular file";
    case Step::kNotWritable:
      return "not writable";
    case Step::kOthersLink:
      return "another user's link in a sticky world-writable directory, not followed";
    case Step::kOthersFile:
      return "another user's file in a sticky world-writable directory";
    case Step::kBeingWrittenInPlace:
      return "being written in place by another program, which held it for the whole wait";
  }
  return "";
}

std::string FailureLine(const StepFailure& failure) {
  // A bare name's directory is ".", which few read as the one they are in.
  std::string line = (failure.file == "." ? std::string("the current directory") : failure.file) +
                     ": " + StepWords(failure.step);
  // The detail goes before the system's reason: a kGetxattr step on "books" with detail "user.a"
  // and error EIO reads "books: getxattr user.a: Input/output error".
  if (!failure.detail.empty()) line += " " + failure.detail;
  // Uses the error number stored in the failure, not errno, which later calls may have changed. A
  // refusal such as kNotRegularFile with error 0 ends after its words.
  if (failure.error != 0) line += std::string(": ") + std::strerror(failure.error);
  return line;
}

std::string FailureLineIfAny(const StepFailure& failure) {
  return failure.happened() ? FailureLine(failure) : std::string();
}

}  // namespace folioset
