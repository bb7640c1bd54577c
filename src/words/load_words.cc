/*
 * Chooses the one line that tells what a load found: damage in the content comes first, and a
 * failed step is told only where no damage has words here.
 */
#include "words/load_words.h"

#include "words/step_words.h"

namespace folioset {

std::string LoadLine(const std::string& file, const StepFailure& failed, const LoadReport& report) {
  if (!report.damage) return FailureLineIfAny(failed);
  const Finding& f = *report.damage;
  switch (f.kind) {
    case Finding::kCountCut:
      return file + ": the file ends after " + std::to_string(f.bytes) + " of the count's 4 bytes";
    case Finding::kCountOutOfRange:
      // The count is printed as it was read, so a count of -1 shows as "count -1 is outside 0 to"
      // the limit.
      return file + ": count " + std::to_string(f.count) + " is outside 0 to " +
             std::to_string(kMaxBooks);
    case Finding::kRecordsMissing:
      return file + ": the file ends after " + std::to_string(f.records) + " of its " +
             std::to_string(f.count) + " records";
    case Finding::kBytesAfterRecords:
      return file + ": " + std::to_string(f.bytes) +
             " bytes after the last record are not read; the next save drops them";
    case Finding::kCutRecord:
    case Finding::kZeroRecords:
    case Finding::kUnterminatedText:
    case Finding::kNumberNotPosition:
    case Finding::kDoubledBook:
      break;  // only folioset-check reads a file closely enough to find these
  }
  // Reached only by the kinds that break above, so a failed step is still told for them.
  return FailureLineIfAny(failed);
}

}  // namespace folioset
