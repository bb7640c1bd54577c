// What every command works on: the table, the console and the data file.
#pragma once

#include <string_view>

#include "books/book_table.h"
#include "console/input.h"
#include "console/output.h"
#include "storage/file_ops.h"

namespace folioset {

struct Session {
  BookTable& table;
  Input& in;
  Output& out;
  FileOps& files;
  const char* data_path;
};

// Flushes the output and ends the process with `status`; or, if reading
// standard input failed, says so on standard error and ends it with status 1.
[[noreturn]] void Exit(Session& s, int status);

// Writes "folioset: ", `line` and a line break to standard error, in one
// write so that it cannot be torn apart by other writers.
void Diagnose(std::string_view line);

// The failure handler for standard output: says why on standard error and
// ends the process with status 1 at once, since the user can no longer see
// what the program asks.
[[noreturn]] void StandardOutputFailed(int error);

// Loads the data file into the (empty) table and reports how it went; ends
// the process with status 1 if the file cannot be used. Why it failed, or
// anything it noticed, goes to standard error.
void LoadOrExit(Session& s);

// Saves the whole table and reports it; ends the process with status 1 if
// the save failed, leaving the file as the old table or the new one, whole,
// after saying why on standard error.
void SaveOrExit(Session& s);

// The commands of the main menu, each run to its end.
void EnterBooks(Session& s);
void EditBook(Session& s);
void SearchBooks(Session& s);
void DeleteBook(Session& s);
void ShowBooks(Session& s);
// Returns if the user answers N; otherwise ends the process with status 0.
void ConfirmQuit(Session& s);
// Puts the terminal's settings back if the quit question has changed them.
// Safe in a signal handler, and for anything that ends the process at once.
void RestoreTerminal();

// Prints the menu and runs the chosen commands until the user quits or the
// input ends (status 0 either way, unless reading the input failed).
[[noreturn]] void RunMainMenu(Session& s);

// The eight-line block that shows one book.
void ShowBook(Output& out, const Book& book);

}  // namespace folioset
