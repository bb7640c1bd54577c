// Books from an .xlsx or .ods workbook: the zip's directory is screened
// first (its kind, its declared sizes, a lock), then the reader of its format
// hands the rows of the sheet to the step that makes books of them, as for
// CSV.
#include <memory>
#include <string>
#include <string_view>

#include "exchange/workbook.h"
#include "exchange/zip_directory.h"

#if FOLIOSET_EXPAT
#include "exchange/import_text.h"
#include "exchange/rows.h"
#include "exchange/sheet_rows.h"
#endif

namespace folioset {

WorkbookKind RecognizeWorkbook(std::string_view bytes) {
  // A zip starts with a local entry, or with the end record if it is empty.
  if (bytes.substr(0, 4) == std::string_view("PK\3\4", 4) ||
      bytes.substr(0, 4) == std::string_view("PK\5\6", 4)) {
    return WorkbookKind::kZip;
  }
  if (bytes.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") return WorkbookKind::kCompound;
  // A flat XML document (.fods, .fodt, Excel's 2003 XML): after a byte order
  // mark and blanks, a declaration or a root element of the office format.
  std::string_view rest = bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty() &&
         (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
    rest.remove_prefix(1);
  }
  if (rest.substr(0, 5) == "<?xml" || rest.substr(0, 16) == "<office:document") {
    return WorkbookKind::kXml;
  }
  return WorkbookKind::kNone;
}

#if FOLIOSET_EXPAT
namespace {

// Why the bytes are no workbook to read, from their kind and zip directory
// alone; kNone with `xlsx` set to which kind it is, where they may be.
WorkbookRefusal Screen(std::string_view bytes, bool& xlsx, std::uint64_t& unpacked) {
  const WorkbookKind kind = RecognizeWorkbook(bytes);
  if (kind == WorkbookKind::kCompound) {
    // A locked .xlsx is kept inside a compound file as this stream.
    static constexpr char kEncrypted[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
    const std::string_view name(kEncrypted, sizeof kEncrypted - 1);
    return bytes.find(name) != std::string_view::npos ? WorkbookRefusal::kPassword
                                                      : WorkbookRefusal::kOldBinary;
  }
  if (kind != WorkbookKind::kZip) return WorkbookRefusal::kNoSheet;
  const ZipDirectory dir = ReadZipDirectory(bytes);
  if (dir.problem == ZipProblem::kNoEnd || dir.problem == ZipProblem::kCut) {
    return WorkbookRefusal::kCut;
  }
  if (dir.problem == ZipProblem::kZip64) {
    unpacked = kMaxUnpacked + 1;
    return WorkbookRefusal::kTooBig;
  }
  bool workbook = false;
  bool content = false;
  for (const ZipEntry& e : dir.entries) {
    if (e.encrypted) return WorkbookRefusal::kPassword;
    unpacked += e.unpacked;
    workbook = workbook || e.name == "xl/workbook.xml";
    content = content || e.name == "content.xml";
  }
  if (unpacked > kMaxUnpacked) return WorkbookRefusal::kTooBig;
  if (!workbook && !content) return WorkbookRefusal::kNoSheet;
  xlsx = workbook;
  return WorkbookRefusal::kNone;
}

}  // namespace

const char* WorkbookReaderMissing() { return nullptr; }

WorkbookImport ImportWorkbook(std::string_view bytes, const ImportOptions& options,
                              BookTable& table) {
  WorkbookImport result;
  if (RecognizeWorkbook(bytes) == WorkbookKind::kXml) {
    result.refusal = WorkbookRefusal::kFlatXml;
    return result;
  }
  bool xlsx = false;
  result.refusal = Screen(bytes, xlsx, result.unpacked);
  if (result.refusal != WorkbookRefusal::kNone) return result;
  const ZipDirectory dir = ReadZipDirectory(bytes);
  std::unique_ptr<RowsToBooks> rows;
  std::unique_ptr<SheetRows> sheet;
  const BeginSheet begin = [&](const std::string& name) -> SheetRows& {
    result.sheet = name;
    rows = std::make_unique<RowsToBooks>(options, RowsPlaces{true, name}, table, result.report);
    sheet = std::make_unique<SheetRows>(*rows);
    return *sheet;
  };
  const bool read = xlsx ? ReadXlsxSheet(bytes, dir, begin, result.detail)
                         : ReadOdsSheet(bytes, dir, begin, result.detail);
  if (!read) {
    result.refusal = WorkbookRefusal::kBroken;
    result.detail = Escaped(result.detail);  // part names come from the file
    result.report = ImportReport();
    return result;
  }
  rows->Finish();
  return result;
}

#else  // built without expat and zlib

const char* WorkbookReaderMissing() { return "libexpat1-dev and zlib1g-dev"; }

// Whatever the bytes are, the missing library is what there is to say.
WorkbookImport ImportWorkbook(std::string_view bytes, const ImportOptions&, BookTable&) {
  WorkbookImport result;
  switch (RecognizeWorkbook(bytes)) {
    case WorkbookKind::kNone:
      result.refusal = WorkbookRefusal::kNoSheet;
      break;
    case WorkbookKind::kXml:
      result.refusal = WorkbookRefusal::kFlatXml;
      break;
    default:
      result.refusal = WorkbookRefusal::kNoLibrary;
  }
  return result;
}

#endif

}  // namespace folioset
