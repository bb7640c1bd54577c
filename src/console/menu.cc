#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/session.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

// The message on standard output, then the reason, if any, on standard
// error: on a terminal the two then read in that order.
void Report(Session& s, FileStatus status, const std::string& reason) {
  s.out.Write(Message(status));
  if (!reason.empty()) {
    s.out.Flush();
    Diagnose(reason);
  }
  if (IsFatal(status)) Exit(s, 1);
}

}  // namespace

void Exit(Session& s, int status) {
  s.out.Flush();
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
  // The question may have the terminal in key mode while its text fails.
  RestoreTerminal();
  Diagnose(std::string("standard output: write: ") + std::strerror(error));
  // _exit, not exit: nothing buffered is worth another try, and a flush on
  // the way out must not land here again.
  ::_exit(1);
}

void LoadOrExit(Session& s) {
  std::string reason;
  const FileStatus status = LoadBooks(s.table, s.files, s.data_path, &reason);
  // A file refused for what is in it still holds its whole books, and the
  // user should learn where to get them back. One that could not be read
  // (an I/O error) is no better off with the other program.
  const bool unreadable = reason.find(": read: ") != std::string::npos;
  if ((status == FileStatus::kReadCountError || status == FileStatus::kCountOutOfRange ||
       status == FileStatus::kReadDataError) &&
      !unreadable) {
    reason += "; folioset-check --repair keeps the whole records";
  }
  Report(s, status, reason);
}

void SaveOrExit(Session& s) {
  std::string reason;
  const FileStatus status = SaveBooks(s.table, s.files, s.data_path, &reason);
  // A successful save's note (that it went in place) holds for the whole run:
  // said at the first save, not at every one.
  static bool noted = false;
  if (status == FileStatus::kSaved && !reason.empty()) {
    if (noted) reason.clear();
    noted = true;
  }
  Report(s, status, reason);
}

void RunMainMenu(Session& s) {
  static constexpr char kMenu[] =
      "Books Folioset:\n"
      " 1. Enter\n"
      " 2. Edit\n"
      " 3. Search\n"
      " 4. Delete\n"
      " 5. Show Folioset\n"
      " 6. Save\n"
      " 7. Quit\n";
  for (;;) {
    s.out.Write(kMenu);
    std::int32_t choice;
    do {
      s.out.Write("Choose your selection: ");
      char line[kNumberLineSize];
      const int len = s.in.ReadLine(line, sizeof line);
      s.out.Write("\n");
      // Every change is already saved, so ended input simply ends the program.
      if (len == Input::kEnded) Exit(s, 0);
      choice = ParseNumber(line);
    } while (choice < 1 || choice > 7);

    switch (choice) {
      case 1:
        EnterBooks(s);
        break;
      case 2:
        EditBook(s);
        break;
      case 3:
        SearchBooks(s);
        break;
      case 4:
        DeleteBook(s);
        break;
      case 5:
        ShowBooks(s);
        break;
      case 6:
        SaveOrExit(s);
        break;
      case 7:
        ConfirmQuit(s);
        break;
    }
  }
}

}  // namespace folioset
