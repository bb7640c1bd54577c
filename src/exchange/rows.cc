/*
 * Turns a table's rows, from a CSV or a spreadsheet, into book records, and collects every error
 * and note with the place it belongs to. Header must come first, since it decides which fields
 * each column feeds; Row then takes the rows in line order, and Finish closes the import. Books
 * are built directly in the table's free slots, indexed by rows_, but they join the list only in
 * Finish and only if no error was counted, so an import is all or nothing. An app's export takes a
 * second path: its header yields a plan, and each row's texts are gathered first and built into a
 * book together.
 */
#include "exchange/rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/plural.h"
#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/import_text.h"

namespace folioset {
namespace {

// Starts with a space because it is joined straight after "is not" or "not" in the messages of
// FillNumber.
const char kRange[] = " a whole number from 0 to 4294967295";

// A cell with a problem is never empty, so its row is still read and not passed over as blank. A
// formula whose result is an empty text also counts as content.
bool EmptyCell(const Cell& c) {
  if (!c.problem.empty()) return false;
  return c.kind == CellKind::kEmpty || (c.kind == CellKind::kText && c.text.empty() && !c.formula);
}

}  // namespace

// Letters are digits of a base 26 that has no zero, hence the c - 1 in both steps. Column 28 gives
// (28 - 1) % 26 = 1, a B, then c = 27 / 26 = 1, an A in front: "AB". Column 26 gives Z and then 0,
// which ends the loop. Zero or less gives an empty string.
std::string ColumnLetters(int column) {
  std::string letters;
  for (long c = column; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters;
}

// Whole numbers below 1e15 are written in full, so a long identifier kept as a number does not
// turn into an exponent. Everything else gets 15 significant digits, which hides binary rounding:
// 0.1 + 0.2 comes out as 0.3. Infinities and NaN take the second branch, and both forms fit the
// buffer.
std::string GeneralNumber(double v) {
  char buffer[32];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
  }
  return buffer;
}

// The room left is measured once, here, and Row indexes the free slots from 0, so no other books
// may be added to the table before Finish.
RowsToBooks::RowsToBooks(const ImportOptions& options, RowsPlaces places, BookTable& table,
                         ImportReport& report)
    : options_(options),
      places_(std::move(places)),
      report_(report),
      table_(table),
      room_(kMaxBooks - table.Count()) {
  // Escaped once here, because Place puts the name into each message about a sheet.
  places_.sheet_name = Escaped(places_.sheet_name);
}

// Gives "source:Name!B7:" for a sheet and "source:7:2:" for a CSV. Column 0 means the whole line:
// a CSV place then leaves the column out, while a sheet place falls back to column A.
std::string RowsToBooks::Place(int line, int column) const {
  if (places_.sheet) {
    return options_.source + ":" + places_.sheet_name + "!" + ColumnLetters(std::max(column, 1)) +
           std::to_string(line) + ":";
  }
  std::string place = options_.source + ":" + std::to_string(line) + ":";
  if (column > 0) place += std::to_string(column) + ":";
  return place;
}

void RowsToBooks::Line(int line, int column, const std::string& field, const std::string& what) {
  report_.lines.push_back(Place(line, column) + " " + field + ": " + what);
}

void RowsToBooks::Note(int line, int column, const std::string& field, const std::string& what) {
  Line(line, column, field, what);
}

// Counts and reports an error up to kMaxReportedErrors. The next one adds a single closing line
// instead and sets stopped_, which the loops in Row test; later ones are dropped. The count
// therefore stays at the limit, but it is never 0 once anything failed, and Finish relies on that.
void RowsToBooks::Error(int line, int column, const std::string& field, const std::string& what) {
  if (report_.errors == kMaxReportedErrors) {
    if (!stopped_) {
      std::string place = Place(line, places_.sheet ? column : 0);
      if (!places_.sheet) place = options_.source + ":" + std::to_string(line) + ":";
      report_.lines.push_back(place + " stopped reading after " +
                              std::to_string(kMaxReportedErrors) + " errors");
    }
    stopped_ = true;
    return;
  }
  ++report_.errors;
  Line(line, column, field, what);
}

// Names a column by the first field it feeds, in field order, else by its own header text. A
// column that only carries kReadForApp gets its header text, as that bit lies above the ones
// tested here. An index outside the header gives "row", which is what a surplus field is reported
// under.
std::string RowsToBooks::ColumnName(int column) const {
  if (column < 0 || column >= Columns()) return "row";
  const unsigned mask = masks_[static_cast<std::size_t>(column)];
  for (int b = 0; b < kCsvFields; ++b) {
    if (mask & (1u << b)) return kGivenFields[b].name;
  }
  return Shown(TrimSpaces(names_[static_cast<std::size_t>(column)]));
}

// Matches header cells to fields and leaves the result in masks_, one bit for each field a column
// feeds. One column may feed several fields if the options give them the same name, but a field
// may have only one column. Returns false if any error has been counted, and the rows must not be
// read then.
bool RowsToBooks::Header(const std::vector<Cell>& header) {
  if (!options_.app.empty()) return AppHeader(header);
  masks_.assign(header.size(), 0);
  names_.assign(header.size(), std::string());
  int found[kCsvFields];
  std::fill(found, found + kCsvFields, -1);
  std::string ignored;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const Cell& cell = header[c];
    // A header cell that is neither text nor has a shown text keeps an empty name. In a sheet such
    // a column is skipped below without a note.
    if (cell.kind == CellKind::kText || cell.shown) names_[c] = std::string(cell.text);
    const std::string_view name = TrimSpaces(names_[c]);
    // A merged cell's tail, or a column left unnamed, in a sheet.
    if (places_.sheet && name.empty()) continue;
    bool known = false;
    for (int b = 0; b < kCsvFields; ++b) {
      if (!SameName(name, TrimSpaces(options_.columns.header[b]))) continue;
      known = true;
      if (found[b] >= 0) {
        const Cell& first = header[static_cast<std::size_t>(found[b])];
        Error(cell.line, cell.column, kGivenFields[b].name,
              "a second column named " + Shown(name) +
                  (places_.sheet ? "; the first is " + ColumnLetters(first.column) +
                                       std::to_string(first.line)
                                 : "; the first starts at column " + std::to_string(first.column)));
        // The first column keeps the field; the error makes Header fail in any case.
        continue;
      }
      found[b] = static_cast<int>(c);
      masks_[c] |= 1u << b;
    }
    // The number column is expected, and ignored: books get their positions.
    if (!known && !SameName(name, "number")) {
      ignored += (ignored.empty() ? "" : ", ") + Shown(name);
    }
  }
  // Field 0, the title, is the only one a header must have. The others merely earn a note, which
  // is why the loop below starts at 1.
  if (found[0] < 0) {
    Error(1, 1, "title",
          places_.sheet && header.empty()
              ? "the sheet is empty; its first row must name the columns"
              : "the header has no column named " + Shown(options_.columns.header[0]));
  }
  if (report_.errors > 0) return false;

  std::string missing;
  for (int b = 1; b < kCsvFields; ++b) {
    if (found[b] >= 0) continue;
    missing += missing.empty() ? "" : ", ";
    missing += kGivenFields[b].name;
    // The name looked for is added where the options renamed the column, so the note tells both
    // the field and the header text that was not found.
    if (!SameName(TrimSpaces(options_.columns.header[b]), kGivenFields[b].name)) {
      missing += " (" + Shown(options_.columns.header[b]) + ")";
    }
  }
  if (!missing.empty()) {
    Line(1, 0, "note", "no column for " + missing + "; books get empty text or 0 there");
  }
  if (!ignored.empty()) Line(1, 0, "note", "columns ignored: " + ignored);
  return true;
}

// A run of empty rows is read past at the end of a sheet; one that books
// follow is an error, said once for the run.
void RowsToBooks::EmptyRowsBefore(int line) {
  // Lines count from 1, so 0 means that no empty run is open.
  if (empty_from_ == 0) return;
  // The run's length comes from the line that ends it: with rows 5, 6 and 7 empty and a book on 8,
  // run is 3 and the message speaks of the 2 rows after row 5.
  const int run = line - empty_from_;
  Error(empty_from_, 1, "row",
        run > 1 ? "empty, as are the " + std::to_string(run - 1) +
                      " rows after it; every row between the header and the last book must be one"
                : "empty; every row between the header and the last book must be one");
  // Empty rows take up positions as well, so book counts and the limit check go on as if they had
  // been books. The slots they leave unfilled are never appended, because an error has just been
  // raised.
  rows_ += static_cast<std::uint64_t>(run);
  empty_from_ = 0;
}

// Reads one row, or a run of equal rows, into the slots from rows_ on. An empty sheet row is only
// remembered, since it is an error only if a book follows. For a CSV, end_line and end_column say
// where the row ended, which is where a missing field is reported.
void RowsToBooks::Row(const std::vector<Cell>& row, std::uint64_t repeat, int end_line,
                      int end_column) {
  const bool app = plan_.shape != nullptr;
  int have = static_cast<int>(row.size());
  const int columns = Columns();
  // Some apps end every line with a comma, and some their header too.
  if (app && !places_.sheet && have == columns + 1 && row.back().kind == CellKind::kEmpty) {
    have = columns;
  }
  if (places_.sheet) {
    bool empty = true;
    for (int c = 0; c < have && empty; ++c) {
      // Content to the right of the header's columns does not make a row a book, unless it is an
      // error cell.
      empty = EmptyCell(row[static_cast<std::size_t>(c)]) ||
              (c >= columns && row[static_cast<std::size_t>(c)].kind != CellKind::kError);
    }
    const int line = have > 0 ? row[0].line : end_line;
    if (empty) {
      // Only the start of the run is kept, so one with a large repeat count costs nothing. If no
      // book follows, nothing looks at it again.
      if (empty_from_ == 0) empty_from_ = line;
      return;
    }
    EmptyRowsBefore(line);
  }
  // Whether the row's cells line up with the header's columns: a CSV row
  // that has too few or too many fields fills no field.
  const bool whole = places_.sheet || have == columns;
  for (std::uint64_t r = 0; r < repeat && !stopped_; ++r) {
    const bool fits = rows_ < static_cast<std::uint64_t>(room_);
    // Rows past the limit are built in spare_, so a CSV can still be checked to its end without
    // writing beyond the table.
    Book& b = fits ? table_.FreeSlots()[rows_] : spare_;
    // Clearing the slot is what gives unfed fields their empty text or 0. It also supplies the
    // zero after each text, since QuickFill and PutText copy only the bytes of the text itself.
    std::memset(&b, 0, sizeof b);
    const int line = (have > 0 ? row[0].line : end_line) + static_cast<int>(r);
    if (!fits) {
      // Equality, not "at least", so that the limit is reported at one row only while a CSV reads
      // on.
      if (rows_ == static_cast<std::uint64_t>(room_)) {
        Error(line, have > 0 ? row[0].column : 0, "row",
              "would be book " + std::to_string(table_.Count() + room_ + 1) +
                  "; the list holds at most " + std::to_string(kMaxBooks));
      }
      // A sheet is read no further; a CSV is, for the errors it holds.
      if (places_.sheet) {
        stopped_ = true;
        ++rows_;
        return;
      }
    }
    ++rows_;
    // Remembered so that an app's book is built only from a row whose cells raised no error.
    const int errors = report_.errors;
    // The views still point at the previous row's texts. A cell this row lacks must read as empty.
    if (app) std::fill(app_cells_.begin(), app_cells_.end(), std::string_view());
    // Only where the header has several columns: with a single one, an empty line is an ordinary
    // row with an empty field.
    if (!places_.sheet && have == 1 && columns > 1 && row[0].kind == CellKind::kEmpty) {
      Error(row[0].line, row[0].column, "row",
            "empty line; every line after the header must be a book");
      return;
    }
    // The cells are read where they are; only a repeated row's are copied,
    // to say the line each repeat stands at.
    Cell moved;
    for (int c = 0; c < have && !stopped_; ++c) {
      const Cell* cell = &row[static_cast<std::size_t>(c)];
      if (r != 0) {
        moved = *cell;
        moved.line += static_cast<int>(r);
        cell = &moved;
      }
      // Raised at the first surplus field only. The loop goes on past it for problems that are
      // reported whether or not their column is used.
      if (!places_.sheet && c == columns) {
        Error(cell->line, cell->column, "row",
              Plural(have, "field", "fields") + ", but the header has " + std::to_string(columns));
      }
      const bool used = whole && c < columns && masks_[static_cast<std::size_t>(c)] != 0;
      if (!cell->problem.empty() && (cell->always || used)) {
        // The problem's own position is preferred where there is one, as it may lie further on
        // than the start of the cell.
        Error(cell->problem_line != 0 ? cell->problem_line : cell->line,
              cell->problem_line != 0 ? cell->problem_column : cell->column, ColumnName(c),
              std::string(cell->problem));
      } else if (used) {
        if (app) {
          KeepAppCell(*cell, c);
        } else {
          Fill(*cell, masks_[static_cast<std::size_t>(c)], b);
        }
      }
    }
    // A partly read row is not handed on, since the app's rules look at its cells together and
    // would complain about ones already reported.
    if (app && report_.errors == errors && !stopped_ && whole) {
      AppBook(row, line, b);
      continue;
    }
    if (places_.sheet) {
      Cell blank;
      // A sheet row may end before the header does. Its missing cells are filled as blank ones, so
      // that a missing title is still reported, at the column where it would stand.
      for (int c = have; c < columns && !stopped_ && !app; ++c) {
        if (!Used(c)) continue;
        blank.line = line;
        blank.column = c + 1;
        Fill(blank, masks_[static_cast<std::size_t>(c)], b);
      }
    } else if (have < columns && end_line > 0) {
      Error(end_line, end_column, ColumnName(have),
            "missing; the row has " + Plural(have, "field", "fields") + ", the header " +
                std::to_string(columns));
    }
  }
}

// ---- An app's export ------------------------------------------------------------

// The mask of a column an app's row reader reads for another's sake (the
// roles of names), which feeds no field itself.
constexpr unsigned kReadForApp = 1u << kCsvFields;

// The counterpart of Header for an app's export. PlanAppColumns picks the columns, and a plan with
// a shape is what switches Row to the app path. The masks then serve to tell which columns are
// used and what to call them, not to fill fields directly.
bool RowsToBooks::AppHeader(const std::vector<Cell>& header) {
  masks_.assign(header.size(), 0);
  names_.assign(header.size(), std::string());
  for (std::size_t c = 0; c < header.size(); ++c) {
    const Cell& cell = header[c];
    if (cell.kind == CellKind::kText || cell.shown) names_[c] = std::string(cell.text);
  }
  const std::vector<std::string_view> names(names_.begin(), names_.end());
  const std::string wrong =
      PlanAppColumns(options_.app, places_.sheet ? '\0' : options_.separator, names, plan_);
  if (!wrong.empty()) {
    Error(1, 1, "header", wrong);
    return false;
  }
  for (int i = 0; i < plan_.shape->count; ++i) {
    const int at = plan_.at[static_cast<std::size_t>(i)];
    const int roles = plan_.roles[static_cast<std::size_t>(i)];
    if (at >= 0) masks_[static_cast<std::size_t>(at)] |= 1u << plan_.shape->columns[i].field;
    // Marks the column as used, so its cells are kept, without tying it to a field.
    if (roles >= 0) masks_[static_cast<std::size_t>(roles)] |= kReadForApp;
  }
  app_cells_.assign(header.size(), std::string_view());
  // One string for each column, sized before any row is read, because app_cells_ holds views into
  // these strings.
  app_texts_.resize(header.size());
  const std::string note = AppHeaderNote(plan_);
  if (!note.empty()) Line(1, 0, "note", note);
  return true;
}

// Keeps the text a cell of the row stands for, or says why it has none.
void RowsToBooks::KeepAppCell(const Cell& c, int column) {
  std::string_view text;
  switch (c.kind) {
    case CellKind::kEmpty:
      if (c.formula) {
        Error(c.line, c.column, ColumnName(column),
              "a formula whose saved value could not be read; type the value");
        return;
      }
      break;
    case CellKind::kText:
      text = c.text;
      break;
    case CellKind::kNumber:
      if (c.shown) {
        text = c.text;
      } else {
        // GeneralNumber returns a temporary string, so it is stored before a view of it is taken.
        app_texts_[static_cast<std::size_t>(column)] = GeneralNumber(c.number);
        text = app_texts_[static_cast<std::size_t>(column)];
      }
      break;
    case CellKind::kDate:
    case CellKind::kBool:
      if (!c.shown) {
        Error(c.line, c.column, ColumnName(column),
              c.unshown.empty() ? std::string("a value whose shown text is not known; type it "
                                              "as text")
                                : std::string(c.unshown));
        return;
      }
      text = c.text;
      break;
    case CellKind::kError:
      Error(c.line, c.column, ColumnName(column),
            c.text.empty() ? std::string("an error cell")
                           : "an error cell (" + std::string(c.text) + ")");
      return;
  }
  if (text.find('\0') != std::string_view::npos) {
    Error(c.line, c.column, ColumnName(column), "NUL byte; no book field can hold one");
    return;
  }
  if (c.formula) NoteFormula(c, ColumnName(column).c_str());
  app_cells_[static_cast<std::size_t>(column)] = text;
}

// Builds the book from the kept texts and reports what was altered or refused on the way. A
// refusal is an error and blocks the import; a change is only counted and noted.
void RowsToBooks::AppBook(const std::vector<Cell>& row, int line, Book& b) {
  changes_.clear();
  BuildAppBook(plan_, app_cells_, b, changes_);
  // A sheet's run of equal rows is read once for each of its lines.
  const int shift = row.empty() ? 0 : line - row[0].line;
  for (const AppChange& change : changes_) {
    const std::size_t c = static_cast<std::size_t>(change.column);
    const int at_line = c < row.size() ? row[c].line + shift : line;
    const int at_column = c < row.size() ? row[c].column : change.column + 1;
    if (change.refused) {
      Error(at_line, at_column, kGivenFields[change.field].name, change.what);
    } else {
      ++report_.changes;
      Line(at_line, at_column, kGivenFields[change.field].name, change.what);
    }
  }
}

// Walks the set bits from the lowest up: a mask of binary 101 fills field 0, then left &= left - 1
// leaves 100 and field 2 is filled. The bits from kCsvFields up are masked off first, as they
// index no field.
void RowsToBooks::Fill(const Cell& c, unsigned mask, Book& b) {
  // Only the fields the column feeds, most often one, in field order.
  for (unsigned left = mask & ((1u << kCsvFields) - 1); left != 0; left &= left - 1) {
    const int k = __builtin_ctz(left);
    const BookField& f = kGivenFields[k];
    if (QuickFill(c, k, b)) continue;
    const bool ok = f.kind == FieldKind::kText ? FillText(c, k, b) : FillNumber(c, k, b);
    if (ok && c.formula) NoteFormula(c, f.name);
  }
}

// Most cells of a CSV are a text that fits its field or plain digits: taken
// here without the calls and checks of FillText and FillNumber, which take
// every other cell, and all that has something to say.
bool RowsToBooks::QuickFill(const Cell& c, int k, Book& b) {
  // Returning false means "not handled", not "wrong". Every such return comes before the book is
  // written to, so the full path starts from a clean field.
  if (c.kind != CellKind::kText || !c.no_nul_or_lf || c.formula) return false;
  const BookField& f = kGivenFields[k];
  std::string_view text = c.text;
  if (f.kind == FieldKind::kText) {
    if (options_.excel && !places_.sheet && !text.empty() && text[0] == '\'') text.remove_prefix(1);
    // The title is field 0; an empty one goes on to PutText, which reports it.
    if (text.size() > f.size - 1 || (k == 0 && text.empty())) return false;
    if (!text.empty()) std::memcpy(TextOf(b, f), text.data(), text.size());
    return true;
  }
  // Spaces around the digits, and no digits at all, are left to FillNumber.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  std::uint64_t value = 0;
  for (const char d : text) {
    // Testing value before multiplying keeps it far from 64-bit overflow. The last digit can still
    // push it over the limit, as in 42949672950, and the test after the loop catches that.
    if (d < '0' || d > '9' || value > kMaxNumber) return false;
    value = value * 10 + static_cast<std::uint64_t>(d - '0');
  }
  if (value > kMaxNumber) return false;
  SetNumber(b, f, static_cast<std::uint32_t>(value));
  return true;
}

// Only the first kMaxReportedErrors formulas get a line of their own. The counter runs on, and
// Finish reports the rest as one number.
void RowsToBooks::NoteFormula(const Cell& c, const char* field) {
  if (++formulas_ > kMaxReportedErrors) return;
  std::string value;
  switch (c.kind) {
    case CellKind::kText:
      value = Shown(c.text);
      break;
    case CellKind::kNumber:
    case CellKind::kDate:
      value = c.shown ? Escaped(c.text) : GeneralNumber(c.number);
      break;
    case CellKind::kBool:
      value = c.number != 0 ? "TRUE" : "FALSE";
      break;
    default:
      value = "empty";
  }
  Line(c.line, c.column, field, "a formula; its saved value " + value + " is taken");
}

bool RowsToBooks::UnreadFormula(const Cell& c, const char* field) {
  if (!c.formula) return false;
  Error(c.line, c.column, field, "a formula whose saved value could not be read; type the value");
  return true;
}

// Finds the text the cell stands for and passes it to PutText. A number, date or truth value is
// accepted only with the text the sheet shows, since its stored value may look different: a shown
// 007 is stored as 7.
bool RowsToBooks::FillText(const Cell& c, int k, Book& b) {
  const BookField& f = kGivenFields[k];
  std::string_view text;
  switch (c.kind) {
    case CellKind::kEmpty:
      if (UnreadFormula(c, f.name)) return false;
      break;
    case CellKind::kText:
      text = c.text;
      break;
    case CellKind::kNumber:
    case CellKind::kDate:
    case CellKind::kBool:
      if (!c.shown) {
        Error(c.line, c.column, f.name,
              c.unshown.empty()
                  ? std::string(c.kind == CellKind::kDate
                                    ? "a date; the field takes text, so type it as text"
                                    : "a value whose shown text is not known; type it "
                                      "as text")
                  : std::string(c.unshown));
        return false;
      }
      text = c.text;
      break;
    case CellKind::kError:
      Error(c.line, c.column, f.name,
            c.text.empty() ? std::string("an error cell")
                           : "an error cell (" + Escaped(c.text) + ")");
      return false;
  }
  if (options_.excel && !places_.sheet && !text.empty() && text[0] == '\'') text.remove_prefix(1);
  // The reader has already ruled out NUL and line feeds, so the scans below are skipped.
  if (c.no_nul_or_lf) return PutText(c, k, text, b);
  if (text.find('\0') != std::string_view::npos) {
    Error(c.line, c.column, f.name, "NUL byte; no book field can hold one");
    return false;
  }
  if (text.find('\n') != std::string_view::npos) {
    if (!options_.excel) {
      Error(c.line, c.column, f.name,
            places_.sheet ? "a line break; no book field can hold one, so join its lines"
                          : "a line break; no book field can hold one, so join its lines "
                            "(or see --excel)");
      return false;
    }
    // As for CSV under --excel: each line break, LF or CRLF, is the one CR
    // the export wrote.
    joined_.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') {
        // A CR is copied as it stands and a line feed right after it is dropped, so "a", CRLF,
        // "b", LF, "c" becomes "a", CR, "b", CR, "c".
        joined_ += text[i];
      } else if (i == 0 || text[i - 1] != '\r') {
        joined_ += '\r';
      }
    }
    // joined_ is a member, so the view stays valid through PutText until the next cell is joined.
    text = joined_;
  }
  return PutText(c, k, text, b);
}

// Puts a text the field may hold into the book, or says why it cannot.
bool RowsToBooks::PutText(const Cell& c, int k, std::string_view text, Book& b) {
  const BookField& f = kGivenFields[k];
  if (k == 0 && text.empty()) {
    Error(c.line, c.column, f.name, "empty; every book needs a title");
    return false;
  }
  const std::size_t limit = f.size - 1;  // room for the terminating zero
  std::size_t keep = text.size();
  if (keep > limit) {
    // A text the reader kept to its bound was longer than what is here.
    const std::string size = (c.cut ? "over " : "") + std::to_string(text.size()) + " bytes";
    // Without the cut option a long text is an error. With it, the text is shortened and the
    // import goes on, with a line such as "cut to 63 of its 70 bytes (it can hold 63)".
    if (!options_.cut) {
      Error(c.line, c.column, f.name,
            size + ", more than the " + std::to_string(limit) + " it can hold");
      return false;
    }
    keep = Utf8CutPoint(text, limit);
    Line(c.line, c.column, f.name,
         "cut to " + std::to_string(keep) + (c.cut ? " of " : " of its ") + size +
             " (it can hold " + std::to_string(limit) + ")");
  }
  // An empty field's text may have no storage at all, and memcpy wants some.
  if (keep > 0) std::memcpy(TextOf(b, f), text.data(), keep);
  return true;
}

// Accepts plain digits or a whole number in range; an empty cell, or a text of spaces only, gives
// 0. Signs, decimal points and separators in a text are refused, while leading zeros are allowed.
bool RowsToBooks::FillNumber(const Cell& c, int k, Book& b) {
  const BookField& f = kGivenFields[k];
  std::uint64_t value = 0;
  switch (c.kind) {
    case CellKind::kEmpty:
      if (UnreadFormula(c, f.name)) return false;
      break;
    case CellKind::kText: {
      // Spaces around the digits are rare: trimmed only where there are any.
      std::string_view digits = c.text;
      if (!digits.empty() && (digits.front() == ' ' || digits.back() == ' ')) {
        digits = TrimSpaces(digits);
      }
      bool ok = true;
      for (const char d : digits) {
        if (d < '0' || d > '9' || value > kMaxNumber) {
          ok = false;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(d - '0');
      }
      if (!ok || value > kMaxNumber) {
        Error(c.line, c.column, f.name, Shown(c.text) + " is not" + kRange);
        return false;
      }
      break;
    }
    case CellKind::kNumber: {
      const double v = c.number;
      // Tested before the value, so a number shown as a fraction is refused even when it is whole.
      if (c.fraction) {
        Error(c.line, c.column, f.name, std::string("a fraction, not") + kRange);
        return false;
      }
      // Written as a negated range so that NaN, which fails every comparison, is refused too. The
      // conversion to an integer below is defined only for values that pass.
      if (!(v >= 0 && v <= static_cast<double>(kMaxNumber)) || v != std::floor(v)) {
        Error(c.line, c.column, f.name, GeneralNumber(v) + " is not" + kRange);
        return false;
      }
      value = static_cast<std::uint64_t>(v);
      break;
    }
    case CellKind::kDate:
      Error(c.line, c.column, f.name, std::string("a date, not") + kRange);
      return false;
    case CellKind::kBool:
      Error(
          c.line, c.column, f.name,
          std::string("a truth value (") + (c.number != 0 ? "TRUE" : "FALSE") + "), not" + kRange);
      return false;
    case CellKind::kError:
      Error(c.line, c.column, f.name,
            (c.text.empty() ? std::string("an error cell")
                            : "an error cell (" + Escaped(c.text) + ")") +
                ", not" + kRange);
      return false;
  }
  SetNumber(b, f, static_cast<std::uint32_t>(value));
  return true;
}

// Must come after the last row. The books appended are those Row built in slots 0 to rows_ - 1;
// with no errors there are no gaps among them and rows_ does not exceed the room.
void RowsToBooks::Finish() {
  if (formulas_ > kMaxReportedErrors) {
    report_.lines.push_back(Place(1, 0) +
                            " note: " + std::to_string(formulas_ - kMaxReportedErrors) +
                            " more formula cells; their saved values are taken");
  }
  // rows_ is 64 bits wide and goes on counting past the limit, so it is capped before the
  // conversion to int. One above kMaxBooks still shows that there were too many.
  const std::uint64_t books =
      std::min<std::uint64_t>(rows_, static_cast<std::uint64_t>(kMaxBooks) + 1);
  report_.books = static_cast<int>(books);
  if (report_.errors == 0) table_.Append(static_cast<int>(rows_));
}

}  // namespace folioset
