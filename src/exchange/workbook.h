// Books to and from spreadsheet workbooks: one sheet of typed cells, written
// as .xlsx, read from .xlsx and .ods. A text cell is never retyped by a
// spreadsheet, so texts need no marks and numbers stay numbers. Knows books
// and bytes, nothing of files or consoles: the caller reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "books/book_table.h"
#include "exchange/csv.h"

namespace folioset {

// The Debian packages this build was made without, needed to write workbooks
// (libxlsxwriter) or to read them (expat and zlib); null where it was built
// with them.
const char* WorkbookWriterMissing();
const char* WorkbookReaderMissing();

// The sheet the books are written to, and looked for first when read.
inline constexpr char kBooksSheet[] = "Books";

// ---- Writing ----------------------------------------------------------------

struct WorkbookWritten {
  bool ok = false;
  // Why not, in the library's own words (or "no library" without one).
  std::string why;
};

// Writes the `n` books at `books` as an .xlsx workbook to `out`: one sheet,
// kBooksSheet, whose first row is the CSV's header (bold, frozen, with an
// autofilter), then a row a book; the four numbers as number cells, the
// texts as text cells exactly as stored, whatever they look like. A byte
// that is not UTF-8, which no workbook can hold, becomes U+FFFD, as a
// spreadsheet shows it from the CSV.
WorkbookWritten WriteXlsx(const Book* books, int n, std::string& out);

// The form in which an .xlsx text holds a UTF-16 unit that XML cannot (a
// control byte): _xHHHH_, which every reader decodes wherever it stands, so
// a writer escapes the underscore of a text that holds the form itself
// (_x005F_). Only a small x makes the form: spreadsheets show _X0041_ as it
// stands. The unit of the form at `at` in `text`; -1 where none stands
// there.
inline long XlsxEscapeAt(std::string_view text, std::size_t at) {
  if (at + 6 >= text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') {
    return -1;
  }
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// ---- Reading ----------------------------------------------------------------

// What the bytes of a file are, by their content alone: not a workbook at
// all (for CSV), a zip (an .xlsx or an .ods, or a zip of something else), a
// compound file of the old binary kind (an .xls, or a workbook locked by a
// password, which is kept in one), or an XML document (a flat .fods or
// another office file kept as one XML text).
enum class WorkbookKind { kNone, kZip, kCompound, kXml };
WorkbookKind RecognizeWorkbook(std::string_view bytes);

// The most a workbook may unpack to, all its parts together: far more than
// the sheet of any list of books, and a bound on what a zip bomb can take.
inline constexpr std::uint64_t kMaxUnpacked = std::uint64_t{128} << 20;

// Why a workbook was not read at all.
enum class WorkbookRefusal {
  kNone,
  kNoLibrary,  // this build reads no workbooks
  kOldBinary,  // a compound file: an .xls of the old binary kind
  kPassword,   // a workbook locked by a password
  kCut,        // a zip whose directory is missing or past its end: cut short
  kNoSheet,    // a zip that holds no .xlsx or .ods workbook
  kTooBig,     // unpacks to more than kMaxUnpacked (`unpacked` says how much)
  kBroken,     // a part could not be read (`detail` says why)
  kFlatXml,    // an XML document, which is not read
};

struct WorkbookImport {
  WorkbookRefusal refusal = WorkbookRefusal::kNone;
  std::uint64_t unpacked = 0;  // for kTooBig: what its directory says it unpacks to
  std::string detail;          // for kBroken: the part and what is wrong with it
  std::string sheet;           // the sheet read
  // As for CSV, where `refusal` is kNone; each place is SOURCE:SHEET!CELL.
  ImportReport report;
};

// Reads the workbook `bytes` as ImportCsv reads a CSV: the sheet named
// kBooksSheet, else the first; the header in its first row, then a book a
// row up to the last row that holds anything. A number field takes a
// number cell holding a whole number from 0 to 4294967295 or a text cell of
// plain digits; a formula cell gives its saved value, with a note. Past the
// room the table has, reading stops at the first row too many. The books
// join the table only if nothing was wrong.
WorkbookImport ImportWorkbook(std::string_view bytes, const ImportOptions& options,
                              BookTable& table);

}  // namespace folioset
