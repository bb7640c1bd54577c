#include "words/file_outcomes.h"

namespace folioset {

const char* StatusWords(FileStatus status) {
  switch (status) {
    case FileStatus::kLoaded:
      return "Success reading FOLIOSET data.";
    case FileStatus::kNotOnDisk:
      return "FOLIOSET file not on disk.";
    case FileStatus::kSaved:
      return "Succes writing FOLIOSET data.";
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
  }
  return "";
}

std::string InPlaceWhy(const ReplaceOutcome& done) {
  switch (done.in_place) {
    case InPlaceCause::kNone:
      break;
    case InPlaceCause::kMountedApart:
      return "it is mounted apart from its directory";
    case InPlaceCause::kStickyNotOwner:
      return "another user's file in a sticky directory";
    case InPlaceCause::kDirectoryNotWritable:
    case InPlaceCause::kNewFileRefused:
    case InPlaceCause::kRenameRefused:
      return done.refusal.Line();
  }
  return "";
}

std::string SaveReason(const ReplaceOutcome& done) {
  if (done.result != Replaced::kDone) {
    // Unlike a failed replacement, one in place may have changed the file.
    return done.failure.Line() +
           (done.torn ? "; it was being written in place and may now be torn" : "");
  }
  if (done.in_place == InPlaceCause::kNone) return "";
  return done.target + ": cannot be replaced (" + InPlaceWhy(done) +
         "), so saves write it in place; a crash during a save can tear it";
}

std::string ConflictLine(const std::string& file, const Conflict& c, const char* during) {
  std::string line =
      file + (c.appeared ? ": made by another program " : ": changed by another program ") + during;
  if (c.kept.empty()) {
    return line + "; that version could not be kept (" + c.not_kept.Line() + ") and is replaced";
  }
  return line + "; that version is kept as " + c.kept + ", and 'folioset-csv export -f " + c.kept +
         " | folioset-csv import -f " + file + "' adds its books back";
}

}  // namespace folioset
