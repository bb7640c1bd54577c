// Rows of cells to books: the one step every reader of a list ends in. A
// reader (CSV, a sheet of a workbook) yields the header and then a row of
// cells at a time; this step matches the header's names to the book's
// fields, fills each book from the cells its columns name, and says, cell by
// cell, what it could not take. The books join the table only if nothing
// was wrong, so a list comes whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "books/book_table.h"
#include "exchange/app_shapes.h"
#include "exchange/csv.h"

namespace folioset {

// What a cell holds, as the reader found it.
enum class CellKind : std::uint8_t {
  kEmpty,
  kText,    // `text` is the text
  kNumber,  // `number`; `text` what the sheet shows, where `shown`
  kDate,    // a date or time (`number` days, as sheets count them); `text` as for kNumber
  kBool,    // `number` 0 or 1; `text` as for kNumber
  kError,   // an error value; `text` its name, such as "#N/A"
};

struct Cell {
  CellKind kind = CellKind::kEmpty;
  bool formula = false;  // its value is the saved result of a formula
  // For a cell that is not text, whether `text` is what the sheet shows;
  // where it is not, `unshown` says why (taken only into a text field).
  bool shown = false;
  // A number the sheet shows as a fraction (3/4): refused in a number field,
  // whatever its value.
  bool fraction = false;
  // The reader has made sure `text` holds no NUL byte and no LF, so they
  // need not be looked for again (a CSV's scanner saw every byte).
  bool no_nul_or_lf = false;
  // `text` is the first part of a longer one, kept to a reader's bound.
  bool cut = false;
  double number = 0;
  std::string_view text;
  std::string_view unshown;
  // Something in the cell that no book field can hold, with where it is:
  // reported if the cell's column feeds a field, or whatever the column if
  // `always` (a CSV's broken quotes).
  std::string_view problem;
  bool always = false;
  // Where the cell is, from 1: for CSV its line and byte column, for a sheet
  // its row and column. `problem_line`/`problem_column` place the problem
  // (0: at the cell).
  int line = 0;
  int column = 0;
  int problem_line = 0;
  int problem_column = 0;
};

// How places are written in messages: "SOURCE:LINE:COLUMN:" for CSV, or
// "SOURCE:SHEET!B7:" for a sheet.
struct RowsPlaces {
  bool sheet = false;
  std::string sheet_name;  // as the workbook names it; control bytes are shown escaped
};

// Takes rows of cells into the table's free slots; see the file comment.
// Use: Header once, Row for each row after it (in order), then Finish. The
// texts the cells point to need live only during the call they are passed in.
class RowsToBooks {
 public:
  // The books are built in the free slots of `table`, zero-filled as typed
  // books are; `report` gets the notes and errors.
  RowsToBooks(const ImportOptions& options, RowsPlaces places, BookTable& table,
              ImportReport& report);

  // The header row. False if no rows can be read (each reason reported).
  bool Header(const std::vector<Cell>& header);

  // The next row, and `repeat` - 1 more like it (a sheet keeps a run of equal
  // rows once). `end_line`/`end_column` are where a CSV row ended, where a
  // field it lacks is reported. A row of no cells, or of empty ones, is read
  // past at the end of a sheet and refused between books.
  void Row(const std::vector<Cell>& row, std::uint64_t repeat = 1, int end_line = 0,
           int end_column = 0);

  // An error the reader found itself, at a place, under a field's or the
  // row's name; and a note.
  void Error(int line, int column, const std::string& field, const std::string& what);
  void Note(int line, int column, const std::string& field, const std::string& what);

  // Whether reading should stop: too many errors, or more books than fit.
  bool Stopped() const { return stopped_; }

  // The columns the header gave, and whether a column feeds a field.
  int Columns() const { return static_cast<int>(masks_.size()); }
  bool Used(int column) const {
    return column >= 0 && column < Columns() && masks_[static_cast<std::size_t>(column)] != 0;
  }
  // The name problems in a column are reported under: its field, else its header.
  std::string ColumnName(int column) const;

  // Ends the reading: the books join the table, with their positions as
  // numbers, if there were no errors; otherwise the table is as it was.
  void Finish();

  // "SOURCE:3:5:" or "SOURCE:Books!E3:"; column 0 leaves the column out for
  // CSV and means column A for a sheet.
  std::string Place(int line, int column) const;

 private:
  void Line(int line, int column, const std::string& field, const std::string& what);
  void EmptyRowsBefore(int line);
  void Fill(const Cell& c, unsigned mask, Book& b);
  bool QuickFill(const Cell& c, int k, Book& b);
  bool FillText(const Cell& c, int k, Book& b);
  bool PutText(const Cell& c, int k, std::string_view text, Book& b);
  bool FillNumber(const Cell& c, int k, Book& b);
  // Whether an empty cell holds a formula whose saved value could not be
  // read: an error under `field`, said here.
  bool UnreadFormula(const Cell& c, const char* field);
  void NoteFormula(const Cell& c, const char* field);
  // An app's export (ImportOptions::app): its columns, and its values read
  // leniently by its row reader, each change a note.
  bool AppHeader(const std::vector<Cell>& header);
  void KeepAppCell(const Cell& c, int column);
  void AppBook(const std::vector<Cell>& row, int line, Book& b);

  const ImportOptions& options_;
  RowsPlaces places_;
  ImportReport& report_;
  BookTable& table_;
  bool stopped_ = false;
  int formulas_ = 0;
  std::vector<unsigned> masks_;              // per header column: the book fields it feeds
  std::vector<std::string> names_;           // per header column: its name
  int room_ = 0;                             // free slots in the table
  std::uint64_t rows_ = 0;                   // rows taken as books
  int empty_from_ = 0;                       // a run of empty rows waiting: its first line
  Book spare_;                               // where a row past the room is read
  AppPlan plan_;                             // for an app's export: which column is which
  std::vector<std::string_view> app_cells_;  // per header column: the row's text
  std::vector<std::string> app_texts_;       // per header column: a number's text
  std::vector<AppChange> changes_;
  std::string joined_;  // a text's lines joined, under --excel
};

// The text of a place's column letters: 1 is "A", 27 "AA".
std::string ColumnLetters(int column);

// A number as a spreadsheet shows it in its general format: 412, 0.75, 1E+20.
std::string GeneralNumber(double v);

}  // namespace folioset
