// Books to and from CSV (RFC 4180) for the fixed columns a book has. Knows
// books and bytes, nothing of files or consoles: the caller reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "books/book_fields.h"
#include "books/book_table.h"

namespace folioset {

// ---- Writing ----------------------------------------------------------------

// The header line's names, in the order every line lists them.
inline constexpr char kCsvHeader[] = "number,title,author,publisher,genre,copyright,edition,pages";

// The plain form reads back byte for byte. The Excel form adds a UTF-8 byte
// order mark and CRLF line ends, and puts ' before any text that starts with
// = + - @ TAB or CR, so that no cell is run as a formula, and before one that
// starts with ' itself, so that an import with `excel` set can take exactly
// one ' off every text that has one.
enum class CsvStyle { kPlain, kExcel };

// The most bytes one line can take: four numbers of 10 digits, 7 commas, CRLF,
// and texts of quotes only. Such a text takes 2 + 2 * (size - 1) bytes; one
// that gets Excel's mark starts with a byte that is not doubled, so the mark
// does not make it longer.
inline constexpr std::size_t kCsvLineMax =
    4 * 10 + 7 + 2 + 2 * (kTitleSize + kAuthorSize + kPublisherSize + kGenreSize);

// Writes the header line (after the byte order mark, for Excel) at `out`,
// which has room for kCsvLineMax bytes, and returns the end of what it wrote.
char* PutCsvHeader(CsvStyle style, char* out);

// Writes the book's line at `out`, which has room for kCsvLineMax bytes, and
// returns its end. Numbers in plain decimal, text bytes as stored; a text is
// quoted when it holds a comma, a double quote (doubled), CR or LF, or starts
// or ends with a space.
char* PutCsvRow(const Book& book, CsvStyle style, char* out);

// The same, appended to a string.
void AppendCsvHeader(CsvStyle style, std::string& out);
void AppendCsvRows(const Book* books, int n, CsvStyle style, std::string& out);

// ---- Reading ----------------------------------------------------------------

// The fields a CSV row can fill are the book's given fields (kGivenFields),
// in record order. The number is never read: books get their positions.
inline constexpr int kCsvFields = kGivenFields.size();

// The name the header must give each field's column; letter case and
// surrounding spaces do not count. By default each field's own name.
struct ColumnMap {
  ColumnMap();
  std::string header[kCsvFields];
};

// Applies "field=Header,field=Header" to `map`. Returns what is wrong with
// `text`, or an empty string.
std::string ApplyColumnMap(std::string_view text, ColumnMap& map);

// The columns of a Goodreads library export: Title, Author, Publisher,
// Year Published, Number of Pages. It has no genre or edition.
ColumnMap GoodreadsColumns();

struct ImportOptions {
  std::string source = "<stdin>";  // the input's name in messages
  ColumnMap columns;
  bool cut = false;  // cut over-long text at a character boundary instead of refusing it
  // Undo CsvStyle::kExcel after a spreadsheet: one leading ' is taken off
  // every text that has one, and a line break inside quotes (LF or CRLF, as
  // a spreadsheet writes the CR it was given) is read as CR.
  bool excel = false;
  // Between fields: a comma, or another byte. A tab-separated file has no
  // quoting: a double quote in it is text.
  char separator = ',';
  // The app (see app_shapes.h) whose export this is, or "": its columns are
  // taken instead of `columns`, tab-separated where it writes so, and a value
  // that cannot be kept as written is cut or kept as 0 with a note.
  std::string app;
};

// At most this many errors are reported; reading stops at the next one.
inline constexpr int kMaxReportedErrors = 50;

struct ImportReport {
  int books = 0;    // rows read; they joined the table only if errors == 0
  int errors = 0;   // refusals, each one line in `lines`
  int changes = 0;  // values of an app's export cut or read as 0, each a note in `lines`
  // Notes and errors in the order of the input, one line each, without the
  // program's name: "SOURCE:LINE:COLUMN: field: what". Columns count bytes.
  std::vector<std::string> lines;
};

// Reads the whole CSV `text`: a header line naming the columns, then one book
// per line. The books are built in the table's free slots, zero-filled as
// typed books are, and join the table with their positions as numbers only
// if the whole input is sound; otherwise the table is left as it was.
ImportReport ImportCsv(std::string_view text, const ImportOptions& options, BookTable& table);

}  // namespace folioset
