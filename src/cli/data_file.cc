#include "cli/data_file.h"

#include "words/load_words.h"

namespace folioset {

std::string StatusText(FileStatus status) {
  switch (status) {
    case FileStatus::kCannotOpen:
      return "Cannot open FOLIOSET file.";
    case FileStatus::kReadCountError:
      return "Error reading count.";
    case FileStatus::kCountOutOfRange:
      return "Invalid count in FOLIOSET file.";
    case FileStatus::kReadDataError:
      return "Error reading FOLIOSET data.";
    case FileStatus::kWriteCountError:
      return "Error writing count.";
    case FileStatus::kWriteDataError:
    case FileStatus::kNotDurable:
      return "Error writing FOLIOSET data.";
    case FileStatus::kLoaded:
    case FileStatus::kNotOnDisk:
    case FileStatus::kSaved:
      break;
  }
  return "";
}

bool LoadAsFolioset(const CommandLine& tool, FileOps& files, BookTable& table, const char* file,
                    bool& missing, FileIdentity* identity) {
  std::string reason;
  LoadReport report;
  const FileStatus status = LoadBooks(table, files, file, &reason, &report, identity);
  const std::string said = LoadLine(file, reason, report);
  if (!said.empty()) tool.Say(said);
  if (status != FileStatus::kLoaded && status != FileStatus::kNotOnDisk) {
    tool.Say(std::string(file) + ": " + StatusText(status));
    return false;
  }
  missing = status == FileStatus::kNotOnDisk;
  return true;
}

std::string ConflictLine(const std::string& file, const Conflict& c, const char* during) {
  std::string line =
      file + (c.appeared ? ": made by another program " : ": changed by another program ") + during;
  if (c.kept.empty())
    return line + "; that version could not be kept (" + c.why + ") and is replaced";
  return line + "; that version is kept as " + c.kept + ", and 'folioset-csv export -f " + c.kept +
         " | folioset-csv import -f " + file + "' adds its books back";
}

}  // namespace folioset
