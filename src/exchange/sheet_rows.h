// What the readers of .xlsx and .ods share: a sheet's rows built cell by
// cell as the XML comes, and handed to the rows-to-books step a row at a
// time. Only the columns that can matter are kept (the header's, and no
// more than a sheet can have), a run of equal rows is handed over once,
// and a row's text is bounded, so memory is bounded by the books and time
// by the file, whatever the file claims.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/rows.h"
#include "exchange/zip_directory.h"

namespace folioset {

// The most a sheet can have: columns (.xlsx's 16384) and rows (past any
// spreadsheet's); the text of one cell, and of one row, that is kept.
inline constexpr std::uint64_t kSheetColumns = 16384;
inline constexpr std::uint64_t kSheetRows = std::uint64_t{1} << 24;
inline constexpr std::size_t kCellTextMax = std::size_t{1} << 16;
inline constexpr std::size_t kRowTextMax = std::size_t{1} << 20;

class SheetRows {
 public:
  explicit SheetRows(RowsToBooks& rows) : rows_(rows) {}

  // Whether the reading can stop: the header was refused, too many errors,
  // or more books than the list has room for.
  bool Done() const { return done_ || rows_.Stopped(); }

  // Row `line` (from 1) begins, and stands for `repeat` rows.
  void StartRow(std::uint64_t line, std::uint64_t repeat);
  // The cell at `column` (from 1), `repeat` times; its text is `text`
  // (`cut` if it was longer than kCellTextMax, and kept to that).
  void PutCell(std::uint64_t column, std::uint64_t repeat, Cell cell, std::string_view text,
               bool cut);
  void EndRow();
  // The sheet ends: a sheet of no cells is an empty one.
  void EndSheet();

  // Whether a cell at `column` (from 1) of the current row can matter: up
  // to the header, any a sheet can have; after it, the header's.
  bool Wanted(std::uint64_t column) const {
    return !done_ && column >= 1 &&
           column <= (!header_ ? kSheetColumns : static_cast<std::uint64_t>(rows_.Columns()));
  }

  // The row after the last one handed over.
  std::uint64_t NextLine() const { return next_line_; }

 private:
  RowsToBooks& rows_;
  bool done_ = false;
  bool header_ = false;  // given
  std::uint64_t line_ = 0;
  std::uint64_t repeat_ = 1;
  std::uint64_t next_line_ = 1;
  std::vector<Cell> cells_;
  std::vector<std::size_t> offsets_;  // per cell: where its text starts in text_
  std::vector<std::size_t> lengths_;
  std::vector<std::pair<std::size_t, std::size_t>> unshown_;  // where, how long
  std::string text_;
  std::uint64_t row_full_ = 0;  // in the header: the first column the row's text had no room for
};

// The readers of each format: each finds the sheet to read (the one named
// kBooksSheet, else the first), calls `begin` with its name, and hands its
// rows to the SheetRows over what `begin` returns. False, with `why`, for a
// workbook they cannot read.
using BeginSheet = std::function<SheetRows&(const std::string& sheet)>;
bool ReadXlsxSheet(std::string_view bytes, const ZipDirectory& dir, const BeginSheet& begin,
                   std::string& why);
bool ReadOdsSheet(std::string_view bytes, const ZipDirectory& dir, const BeginSheet& begin,
                  std::string& why);

// The entry named `name`, or null.
const ZipEntry* FindEntry(const ZipDirectory& dir, std::string_view name);

// `s` read as a whole number, bounded by `most`; false if it is not one.
bool ParseCount(const char* s, std::uint64_t most, std::uint64_t& out);

}  // namespace folioset
