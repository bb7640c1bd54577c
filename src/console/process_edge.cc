#include "console/process_edge.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/end_signals_held.h"
#include "base/write.h"
#include "console/end_signals.h"
#include "console/line_editor.h"
#include "console/quit.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"
#include "words/file_outcomes.h"
#include "words/load_words.h"
#include "words/step_words.h"

namespace folioset {
namespace {

// The message on standard output, then the reason, if any, on standard
// error: on a terminal the two then read in that order.
void Announce(Session& s, FileStatus status, const std::string& reason,
              const std::string& first = "", const std::string& last = "") {
  s.out.Write(std::string(StatusWords(status)) + "\n\n");
  if (!first.empty() || !reason.empty() || !last.empty()) s.out.Flush();
  if (!first.empty()) Diagnose(first);
  if (!reason.empty()) Diagnose(reason);
  if (!last.empty()) Diagnose(last);
  if (IsFailure(status)) Exit(s, 1);
}

// Where a failed save keeps the run's books, in this order: beside the data
// file, else in the user's own state directory, else in the temporary one.
// Relative directories in the environment are no place: the XDG rule.
std::vector<std::string> KeepPlaces(const Session& s, const ReplaceOutcome& done) {
  std::vector<std::string> places = {done.target.empty() ? s.data_path : done.target};
  const auto absolute = [](const char* dir) { return dir != nullptr && dir[0] == '/'; };
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (absolute(state)) {
    places.push_back(std::string(state) + "/folioset/" + kDataFileName);
  } else if (absolute(home)) {
    places.push_back(std::string(home) + "/.local/state/folioset/" + kDataFileName);
  }
  const char* tmp = std::getenv("TMPDIR");
  places.push_back(std::string(absolute(tmp) ? tmp : "/tmp") + "/" + kDataFileName);
  return places;
}

// Keeps the run's books where a save of them failed, and says where and how
// to bring them back, or that no place took them.
std::string KeepBooksOfFailedSave(Session& s, const ReplaceOutcome& done) {
  std::string kept;
  std::vector<StepFailure> why;
  if (KeepBooksAside(s.table, s.files, KeepPlaces(s, done), kept, why)) {
    return "this run's books are kept as " + kept + ", and 'folioset-csv export -f " + kept +
           " | folioset-csv import --only-new -f " + s.data_path +
           "' adds them back once a save can be made";
  }
  std::string line = "this run's books could not be kept anywhere (";
  for (std::size_t i = 0; i < why.size(); ++i) line += (i == 0 ? "" : "; ") + FailureLine(why[i]);
  return line + ")";
}

}  // namespace

void Exit(Session& s, int status) {
  if (EndRequested()) IgnoreLostReader();
  s.out.Flush();
  // The input ended by a hangup or SIGTERM, and what was typed is saved: the
  // run ends by that signal. A failed save keeps its status 1, its news.
  if (status == 0 && EndRequested()) EndBySignal(EndSignal());
  // What was read before a read failed has been handled as at the end of
  // input, but the input did not end: the session is cut short.
  if (s.in.error() != 0) {
    Diagnose(std::string("standard input: read: ") + std::strerror(s.in.error()));
    status = 1;
  }
  std::exit(status);
}

void Diagnose(std::string_view line) { Diagnose("folioset", line); }

void StandardOutputFailed(int error) {
  // Once a hangup or SIGTERM has ended the input, what cannot be shown is
  // dropped: the run goes on to save what was typed. A terminal that hung
  // up fails the write before its SIGHUP comes.
  if (EndRequested() || (error == EIO && NoteHangup(1))) return;
  // The question may have the terminal in key mode while its text fails,
  // and the line editor its own.
  RestoreTerminal();
  RestoreEditorTerminal();
  Diagnose(std::string("standard output: write: ") + std::strerror(error));
  // _exit, not exit: nothing buffered is worth another try, and a flush on
  // the way out must not land here again.
  ::_exit(1);
}

void LoadOrExit(Session& s) {
  StepFailure failed;
  LoadReport report;
  const FileStatus status = LoadBooks(s.table, s.files, s.data_path, &failed, &report, &s.identity);
  std::string reason = LoadLine(s.data_path, failed, report);
  // A file refused for what is in it may still hold whole books, and the
  // user should learn where to get them back. One that could not be read
  // (an I/O error) is no better off with the other program, and one without
  // a whole record has nothing to give back.
  if ((status == FileStatus::kReadCountError || status == FileStatus::kCountOutOfRange ||
       status == FileStatus::kReadDataError) &&
      report.error == 0 && report.whole > 0) {
    reason += "; folioset-check --repair keeps the whole records";
  }
  Announce(s, status, reason);
}

void SaveOrExit(Session& s) {
  ReplaceOutcome done;
  FileStatus status;
  {
    // A hangup or SIGTERM waits for the save to end, none of its steps cut
    // short, and then ends the input.
    const EndSignalsHeld held;
    status = SaveBooks(s.table, s.files, s.data_path, &done, &s.identity);
  }
  // Said whatever the save did: the other version is kept either way.
  const Conflict& c = done.conflict;
  const std::string kept =
      c.found ? ConflictLine(s.data_path, c,
                             c.appeared ? "after this one found none" : "since this one read it")
              : "";
  std::string reason = SaveReason(done);
  // A save that failed loses no book: they are kept in a file of their own,
  // unless a conflict has kept them so already.
  const std::string own = IsFailure(status) && c.own.empty() ? KeepBooksOfFailedSave(s, done) : "";
  // A successful save's note (that it went in place) holds for the whole run:
  // said at the first save, not at every one.
  if (status == FileStatus::kSaved && done.in_place != InPlaceCause::kNone) {
    if (s.in_place_noted) reason.clear();
    s.in_place_noted = true;
  }
  Announce(s, status, reason, kept, own);
}

}  // namespace folioset
