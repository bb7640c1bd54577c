#include "cli/data_file.h"

#include "base/end_signals_held.h"
#include "words/file_outcomes.h"
#include "words/load_words.h"

namespace folioset {

bool LoadAsFolioset(const CommandLine& tool, FileOps& files, BookTable& table, const char* file,
                    bool& missing, FileIdentity* identity) {
  StepFailure failed;
  LoadReport report;
  const FileStatus status = LoadBooks(table, files, file, &failed, &report, identity);
  const std::string said = LoadLine(file, failed, report);
  if (!said.empty()) tool.Say(said);
  if (IsFailure(status)) {
    tool.Say(std::string(file) + ": " + StatusWords(status));
    return false;
  }
  missing = status == FileStatus::kNotOnDisk;
  return true;
}

FileStatus SaveAsFolioset(const CommandLine& tool, FileOps& files, const BookTable& table,
                          const char* file, FileIdentity& identity, const char* during) {
  // A hangup or SIGTERM waits until the save is done and said.
  const EndSignalsHeld held;
  ReplaceOutcome done;
  const FileStatus status = SaveBooks(table, files, file, &done, &identity);
  // Another program saved the file since it was read: its version is kept.
  if (done.conflict.found) tool.Say(ConflictLine(file, done.conflict, during));
  const std::string reason = SaveReason(done);
  if (!reason.empty()) tool.Say(reason);
  return status;
}

}  // namespace folioset
