// The CSV reader fed arbitrary bytes. Whatever the bytes, it must not crash or
// read past its input; each message is one line; a refused input leaves the
// table as it was; an accepted one gives books as typed books are stored
// (texts terminated inside their fields, zeros after them, numbers by
// position) that export and import back to the same records, in the plain
// form and in the Excel form read back with `excel`.
//
// The first byte chooses the options (bit 0: --cut, bit 1: --goodreads'
// columns, bit 2: a list of 4998 books already there, bit 3: --excel; bit
// 4: --from an app, bits 5 to 7 and bit 1 choosing which, or without bit 4,
// bit 5: --tab); the rest is the CSV. What an app's export or a tab-separated
// file gives is not the CSV export's input, so only the plain reading is
// checked to go out and come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "exchange/app_shapes.h"
#include "exchange/csv.h"
#include "fuzz_books.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  ImportOptions o;
  o.cut = (options & 1) != 0;
  if (options & 2) o.columns = GoodreadsColumns();
  o.excel = (options & 8) != 0;
  const bool app = (options & 16) != 0;
  if (app) {
    static const char* const kApps[] = {"goodreads",     "storygraph",  "librarything",
                                        "calibre",       "bookwyrm",    "libib",
                                        "bookcatalogue", "openlibrary", "zotero"};
    o.app = kApps[(options >> 5) + ((options & 2) ? 1 : 0)];
  } else if (options & 32) {
    o.separator = '\t';
  }
  const std::string_view csv(reinterpret_cast<const char*>(data + 1), size - 1);

  const int before = (options & 4) ? kAlreadyThere : 0;
  BookTable& table = FreshTable(0, before);
  const ImportReport r = ImportCsv(csv, o, table);
  FUZZ_CHECK(r.errors >= 0 && r.errors <= kMaxReportedErrors);
  FUZZ_CHECK(r.books >= 0);
  FUZZ_CHECK(r.changes >= 0 && (app || r.changes == 0));
  for (const std::string& line : r.lines) FUZZ_CHECK(line.find('\n') == std::string::npos);
  if (r.errors > 0) {
    FUZZ_CHECK(table.Count() == before);
    return 0;
  }
  FUZZ_CHECK(table.Count() == before + r.books && table.Count() <= kMaxBooks);
  CheckBroughtIn(table, before);

  // Every change an app's export needed is said, and counted: the lines are
  // the changes and at most the header's note.
  if (app)
    FUZZ_CHECK(r.lines.size() >= static_cast<std::size_t>(r.changes) &&
               r.lines.size() <= static_cast<std::size_t>(r.changes) + 1);
  if (app || o.separator != ',') return 0;
  // What was accepted goes out and comes back the same, byte for byte, in
  // either form.
  ImportOptions excel;
  excel.excel = true;
  const std::pair<CsvStyle, const ImportOptions*> forms[] = {{CsvStyle::kPlain, nullptr},
                                                             {CsvStyle::kExcel, &excel}};
  for (const auto& [style, back_options] : forms) {
    std::string out;
    AppendCsvHeader(style, out);
    AppendCsvRows(table.Data() + before, r.books, style, out);
    BookTable& again = FreshTable(1, before);
    const ImportReport back = ImportCsv(out, back_options ? *back_options : ImportOptions{}, again);
    FUZZ_CHECK(back.errors == 0 && back.books == r.books);
    FUZZ_CHECK(std::memcmp(again.Data(), table.Data(), sizeof(Book) * table.Count()) == 0);
  }
  return 0;
}
