#include "cli/output_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/end_signals_held.h"
#include "storage/replace_file.h"
#include "words/file_outcomes.h"

namespace folioset {

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool WriteOutputFile(const CommandLine& tool, FileOps& files, const std::string& bytes,
                     const char* output, const char* what, std::string_view cut_short) {
  if (output == nullptr) return tool.Print(bytes);
  // The first bytes are the header, which the mark stands in for while the
  // rest is written in place; the rest is one record of its own length.
  const std::size_t head = std::min(cut_short.size(), bytes.size());
  const std::size_t rest = bytes.size() - head;
  Content content{{bytes.data(), head},
                  {bytes.data() + head, rest},
                  std::max<std::size_t>(rest, 1),
                  {cut_short.data(), head},
                  0,
                  // Another user's file in a shared directory, made ready for
                  // this one, is not written: the content would become theirs
                  // to read, or be read by all.
                  true,
                  true};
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
