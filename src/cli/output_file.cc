#include "cli/output_file.h"

#include <sys/stat.h>

#include "cli/hold_signals.h"
#include "storage/content.h"
#include "storage/replace_file.h"
#include "words/file_outcomes.h"

namespace folioset {

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool WriteOutputFile(const CommandLine& tool, FileOps& files, const std::string& bytes,
                     const char* output, const char* what) {
  if (output == nullptr) return tool.Print(bytes);
  // Another user's file in a shared directory, made ready for this one, is
  // not written: the content would become theirs to read, or be read by all.
  Content content = WholeContent(bytes.data(), bytes.size());
  content.refuse_others_in_shared = true;
  // A hangup or SIGTERM waits until the file is written and that said.
  const EndSignalsHeld held;
  const ReplaceOutcome done = ReplaceFileContent(files, output, content);
  std::string reason = SaveReason(done);
  switch (done.result) {
    case Replaced::kDone:
      if (!reason.empty()) tool.Say(reason);  // written in place, and why
      return true;
    case Replaced::kRefused:
    case Replaced::kFailed:
      // A file written in place that failed part-way says so itself.
      if (reason.empty()) reason = std::string(output) + ": cannot be written";
      if (!done.torn) reason += std::string("; ") + what + " was not written";
      tool.Say(reason);
      return false;
    case Replaced::kNotDurable:
      if (reason.empty()) reason = output;
      tool.Say(reason + "; " + what +
               " is written, but the system could not confirm that it is on disk");
      return false;
  }
  return false;
}

}  // namespace folioset
