// The workbook reader fed arbitrary sheets. Whatever the bytes, it must not
// crash, read past its input or take memory beyond its bounds; each message
// is one line with no control byte in it; a refused workbook leaves the
// table as it was; an accepted one gives books as typed books are stored,
// and the same books as its CSV: exported as CSV and imported back, and as
// a workbook of the program's own and read back, they are the same records.
//
// The first byte chooses: bit 0 an .ods (else an .xlsx), bit 1 --cut, bit 2
// a list of 4998 books already there, bit 3 the rest is the whole zip as it
// is. Otherwise the rest is the parts, split at NUL bytes: for an .xlsx its
// sheet, shared strings and styles, for an .ods its content; each is put
// into a zip, stored, beside the parts that name them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "exchange/csv.h"
#include "exchange/workbook.h"
#include "fuzz_books.h"
#include "fuzz_check.h"
#include "zip_writer.h"

namespace folioset {
namespace {

// A zip of the parts, stored; the reader checks no CRC, so none is made.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<zip_writer::Entry> entries;
  for (const auto& part : parts) {
    zip_writer::Entry e;
    e.name = part.first;
    e.data = part.second;
    e.unpacked = static_cast<std::uint32_t>(e.data.size());
    entries.push_back(std::move(e));
  }
  return zip_writer::Zip(entries);
}

std::string Workbook(bool ods, std::string_view rest) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    parts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (ods) {
    return StoredZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                      {"content.xml", parts[0]}});
  }
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::pair<std::string, std::string>> zip = {
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"" + rel +
           "\"><sheets><sheet name=\"Books\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
       "</Relationships>"},
      {"xl/worksheets/sheet1.xml", parts[0]},
  };
  if (parts.size() > 1) zip.emplace_back("xl/sharedStrings.xml", parts[1]);
  if (parts.size() > 2) zip.emplace_back("xl/styles.xml", parts[2]);
  return StoredZip(zip);
}

// No control byte, nor a C1 control (U+0080 to U+009F) in UTF-8.
bool NoControlBytes(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string bytes = (choice & 8) ? std::string(rest) : Workbook((choice & 1) != 0, rest);
  ImportOptions o;
  o.source = "in";
  o.cut = (choice & 2) != 0;
  const int before = (choice & 4) ? kAlreadyThere : 0;

  BookTable& table = FreshTable(0, before);
  const WorkbookImport read = ImportWorkbook(bytes, o, table);
  FUZZ_CHECK(NoControlBytes(read.detail));
  if (read.refusal != WorkbookRefusal::kNone) {
    FUZZ_CHECK(table.Count() == before);
    return 0;
  }
  const ImportReport& r = read.report;
  FUZZ_CHECK(r.errors >= 0 && r.errors <= kMaxReportedErrors);
  for (const std::string& line : r.lines) FUZZ_CHECK(NoControlBytes(line));
  if (r.errors > 0) {
    FUZZ_CHECK(table.Count() == before);
    return 0;
  }
  FUZZ_CHECK(table.Count() == before + r.books && table.Count() <= kMaxBooks);
  CheckBroughtIn(table, before);

  // The same books as its CSV: no text the workbook gave can be one the
  // CSV reader refuses (a line break) or reads otherwise.
  std::string csv;
  AppendCsvHeader(CsvStyle::kPlain, csv);
  AppendCsvRows(table.Data() + before, r.books, CsvStyle::kPlain, csv);
  BookTable& again = FreshTable(1, before);
  const ImportReport back = ImportCsv(csv, ImportOptions{}, again);
  FUZZ_CHECK(back.errors == 0 && back.books == r.books);
  FUZZ_CHECK(std::memcmp(again.Data(), table.Data(), sizeof(Book) * table.Count()) == 0);

  // And as a workbook of the program's own, where it can write one.
  if (WorkbookWriterMissing() == nullptr) {
    std::string xlsx;
    FUZZ_CHECK(WriteXlsx(table.Data() + before, r.books, xlsx).ok);
    BookTable& third = FreshTable(2, before);
    const WorkbookImport own = ImportWorkbook(xlsx, ImportOptions{}, third);
    FUZZ_CHECK(own.refusal == WorkbookRefusal::kNone && own.report.errors == 0);
    FUZZ_CHECK(own.report.books == r.books);
    FUZZ_CHECK(std::memcmp(third.Data(), table.Data(), sizeof(Book) * table.Count()) == 0);
  }
  return 0;
}
