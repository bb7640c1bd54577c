/*
 * Turns the facts of a load or a save into the text the user sees; it opens no file and keeps no
 * state between calls. A status maps to one fixed line, while a replacement's outcome is told by
 * the first case that fits: a conflict left in place, a failure, or a save in place. A conflict
 * gets a line of its own, which ends in a shell command that merges the two sets of books wherever
 * there is a copy to import from. Failed steps are worded by FailureLine throughout.
 */
#include "words/file_outcomes.h"

#include <string>

#include "storage/file_ops.h"
#include "words/step_words.h"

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
    // Both statuses give the same line, so the text alone cannot tell them apart.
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
    // For these three the reason is the step stored in done.refusal, told as FailureLine tells it;
    // the causes above are explained without one.
    case InPlaceCause::kDirectoryNotWritable:
    case InPlaceCause::kNewFileRefused:
    case InPlaceCause::kRenameRefused:
      return FailureLine(done.refusal);
  }
  return "";
}

namespace {

std::string SaveReasonAlone(const ReplaceOutcome& done) {
  // Another program's version left in place: the conflict's line tells it all.
  if (done.conflict.left != Conflict::Left::kNo) return "";
  if (done.result != Replaced::kDone) {
    // Unlike a failed replacement, one in place may have changed the file.
    return FailureLine(done.failure) +
           (done.torn ? "; it was being written in place and may now be torn" : "");
  }
  if (done.in_place == InPlaceCause::kNone) return "";
  return done.target + ": cannot be replaced (" + InPlaceWhy(done) +
         "), so saves write it in place; a crash during a save can tear it";
}

// `name` as a shell reads it back in a command line: as it is where it
// holds nothing a shell takes for its own, else in double quotes (the
// advice itself stands in single ones), with what those leave special
// escaped.
std::string ForShell(const std::string& name) {
  // An empty name is not plain, since unquoted it would vanish from the command line; nor is one
  // that starts with a dash.
  const bool plain = !name.empty() &&
                     name.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "0123456789._/+-=:,@%") == std::string::npos &&
                     name[0] != '-';
  if (plain) return name;
  // Quotes alone would not stop a program from reading -old as an option, so it becomes "./-old".
  // A name like a$b becomes "a\$b", which the shell does not expand.
  std::string quoted = name[0] == '-' ? "\"./" : "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Advice(const std::string& from, const std::string& to) {
  // --only-new: the books both versions hold are not added twice.
  return "'folioset-csv export -f " + ForShell(from) + " | folioset-csv import --only-new -f " +
         ForShell(to) + "'";
}

}  // namespace

std::string SaveReason(const ReplaceOutcome& done) {
  std::string line = SaveReasonAlone(done);
  // The wait is told even where SaveReasonAlone returns nothing, as for a conflict left in place;
  // otherwise it follows the first note after a semicolon.
  if (done.lock_waited_out) {
    const std::string wait = done.target + ": another process held the lock on its directory for " +
                             std::to_string(kSaveLockWaitSeconds) +
                             " seconds, so this save went on without it";
    line = line.empty() ? wait : line + "; " + wait;
  }
  return line;
}

std::string ConflictLine(const std::string& file, const Conflict& c, const char* during) {
  std::string line =
      file + (c.appeared ? ": made by another program " : ": changed by another program ") + during;
  std::string later;
  for (const std::string& name : c.later) later += (later.empty() ? "" : ", ") + name;
  if (c.left != Conflict::Left::kNo) {
    // One version may have been kept before a later one could not be; the sentence then names
    // both, and what follows speaks of the later one.
    if (!c.kept.empty()) {
      line += "; that version is kept as " + c.kept +
              (later.empty() ? "" : ", later ones as " + later) + ", but the one saved after it";
    } else {
      line += "; that version";
    }
    const std::string why = c.left == Conflict::Left::kRenamedOver
                                ? c.not_kept.file + ": replaced by another file during the save"
                                : FailureLine(c.not_kept);
    line += " could not be kept (" + why + "), so it is left in place and ";
    // With no copy of this run's books there is nothing to import from, so the line ends without a
    // command.
    if (c.own.empty()) {
      return line + "this run's books could not be kept either (" + FailureLine(c.own_not_kept) +
             ")";
    }
    // The import goes from this run's copy into the file, which still holds the other program's
    // version. In the last return it is the reverse: the kept version is the source.
    return line + "this run's books are kept as " + c.own + " instead, and " + Advice(c.own, file) +
           " adds them to it";
  }
  return line + "; that version is kept as " + c.kept +
         (later.empty() ? "" : " (and those saved while it was kept as " + later + ")") + ", and " +
         Advice(c.kept, file) + " adds its books back";
}

}  // namespace folioset
