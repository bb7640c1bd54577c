// folioset-csv's workbooks as users meet them, without a spreadsheet: the
// export read back, where it may and may not write, and bad workbooks, each
// refused with its reason and the data file unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "books_fixture.h"
#ifdef FOLIOSET_WORKBOOKS
#include "zip_by_hand.h"
#endif
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

#ifdef FOLIOSET_WORKBOOKS

// Builds the number from its last byte down, so the lowest address ends in the lowest bits: bytes
// 34 12 give 0x12 first, then 0x1234. The cast to unsigned char keeps a byte above 0x7F from being
// sign-extended into the higher bits. At most four bytes fit the result, and at() throws on an
// offset past the end instead of reading stray memory.
std::uint32_t GetLe(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  }
  return v;
}

// The part `name` of the zip `zip`, unpacked; "" where it has none.
std::string Unzipped(const std::string& zip, const std::string& name) {
  // The end record is searched for from the back, since it is the last structure in a zip. Its
  // offset 16 holds where the central directory starts and its offset 10 the number of entries.
  // The length 4 is given so that the string holds exactly the signature's bytes.
  const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos) return "";
  std::size_t at = GetLe(zip, end + 16, 4);
  for (std::uint32_t n = GetLe(zip, end + 10, 2); n > 0; --n) {
    const std::size_t name_size = GetLe(zip, at + 28, 2);
    if (zip.compare(at + 46, name_size, name) == 0 && name_size == name.size()) {
      // Method and sizes are taken from the central directory, not from the local header, because
      // a zip written as a stream may leave the local sizes at zero and put them after the data.
      const std::uint32_t method = GetLe(zip, at + 10, 2);
      const std::uint32_t packed = GetLe(zip, at + 20, 4);
      const std::uint32_t unpacked = GetLe(zip, at + 24, 4);
      const std::size_t local = GetLe(zip, at + 42, 4);
      // The data starts after the local header's 30 fixed bytes, its name and its extra field. The
      // two lengths are read again from the local header, as its extra field may differ in size
      // from the one in the directory.
      const std::size_t data = local + 30 + GetLe(zip, local + 26, 2) + GetLe(zip, local + 28, 2);
      if (method == 0) return zip.substr(data, packed);
      std::string out(unpacked, '\0');
      z_stream z{};
      // Negative window bits tell zlib to expect raw deflate data without a zlib header, which is
      // how a zip stores it. These checks are EXPECT and not ASSERT because ASSERT works only in
      // functions that return void.
      EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = unpacked;
      // One call must finish the whole stream: the output buffer has exactly the declared size, so
      // a part that unpacks to more than that does not reach Z_STREAM_END and fails the test here.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name;
      inflateEnd(&z);
      return out;
    }
    // A directory entry is 46 fixed bytes, then name, extra field and comment. All three lengths
    // must be added, or the next round would read its fields from the middle of an entry.
    at += 46 + name_size + GetLe(zip, at + 30, 2) + GetLe(zip, at + 32, 2);
  }
  return "";
}

// The value of attribute `name` in the start tag `tag`; "" where it has none.
std::string Attribute(const std::string& tag, const std::string& name) {
  // The leading space keeps a short name from matching the end of a longer one, as "Id" would in
  // "sheetId". The 3 added below covers that space, the equals sign and the opening quote: for "t"
  // in <c r="B2" t="s" the match is at 9 and the value starts at 9 + 1 + 3 = 13.
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The smallest .xlsx: one sheet, "Sheet1", of `rows` (its <row> elements),
// and the cell formats of `styles` (a styles part's content) where given.
std::vector<Part> XlsxParts(const std::string& rows, const std::string& styles = "",
                            const std::string& doctype = "") {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The worksheet must stay the last part of this list: the tests for bad workbooks change the
  // sheet through back(). The order of the shared strings matters as well, because StringRow and
  // the hand-written cells refer to them by index. The doctype goes between the XML declaration
  // and the root element, the place where XML allows one.
  std::vector<Part> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
       ">"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/"
       "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/"
       "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>" +
           std::string(styles.empty() ? ""
                                      : "<Override PartName=\"/xl/styles.xml\" "
                                        "ContentType=\"application/"
                                        "vnd.openxmlformats-officedocument.spreadsheetml.styles+"
                                        "xml\"/>") +
           "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main +
                              "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                              "r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
           (styles.empty()
                ? std::string()
                : "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>") +
           "</Relationships>"},
      {"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main +
                                   "\"><si><t>title</t></si><si><t>Dune</t></si>"
                                   "<si><t>copyright</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + doctype +
                                       "<worksheet xmlns=\"" + main + "\"><sheetData>" + rows +
                                       "</sheetData></worksheet>"},
  };
  // With styles given, this part becomes the last one, so back() then no longer names the sheet.
  // The content type and the relationship for it are added above under the same condition.
  if (!styles.empty()) parts.push_back({"xl/styles.xml", styles});
  return parts;
}

// Row `r` of one cell, the shared string `s` (0 "title", 1 "Dune", 2
// "copyright").
std::string StringRow(int r, int s) {
  // The row number appears both in the row and in the cell reference, and the two must agree.
  // StringRow(2, 1) gives row 2 with cell A2 of type "s" and value 1, which reads as "Dune".
  const std::string n = std::to_string(r);
  return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(s) +
         "</v></c></row>";
}

// Books whose texts a workbook must escape or replace, and the full range
// of numbers.
std::vector<B> EscapedBooks() {
  // The text "_x0041_" has the form of an .xlsx escape and would come back as "A" if it were
  // written as it is. "007" and "1e5" would lose their spelling if they were taken for numbers.
  // The numbers 0 and 4294967295 are the two ends of 32 unsigned bits.
  return {{1, "_x0041_", "a\rb\tc", "\x01\x1f\x7f", "=1+2", 0, 4294967295u, 7},
          {2, "007", " lead", "_X00e9__x005F_", "1e5", 4294967295u, 0, 0}};
}

// Each test gets its own fixture object and so its own directory. The program runs inside that
// directory, which is why the tests pass it bare file names but read and write the same files
// through Path.
class WorkbookTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The empty third argument is the program's standard input; a test that must feed it calls
  // RunCsv itself. With stdout_path given, standard output goes to that file instead of into the
  // result.
  RunResult Csv(const std::vector<std::string>& args, const std::string& stdout_path = "") {
    return RunCsv(dir_.path(), args, "", stdout_path);
  }

  TempDir dir_;
};

TEST_F(WorkbookTest, ExportReadsBackByteForByteByNameAndFromStandardOutput) {
  WriteFile(Path("FOLIOSET.dat"), File(EscapedBooks()));
  RunResult run = Csv({"export", "-o", "books.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  // Standard output when it is no terminal, and no name needed to read it.
  run = Csv({"export", "--xlsx"}, Path("piped"));
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  for (const std::string source : {"books.xlsx", "piped", "-"}) {
    SCOPED_TRACE(source);
    // The target starts with four other books, so the comparison below can pass only if the import
    // really replaced them. Without this, a file left over from the previous source could hide an
    // import that did nothing.
    WriteFile(Path("back.dat"), File(Numbered(4)));
    // The source "-" stands for standard input, so the workbook's bytes are piped in only for that
    // round; the other two rounds are read by name.
    const std::string input = source == "-" ? ReadFile(Path("books.xlsx")) : "";
    run = RunCsv(dir_.path(), {"import", "--replace", "-f", "back.dat", source}, input);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_SAME_BYTES(ReadFile(Path("back.dat")), File(EscapedBooks()));
  }
}

// Each number is written as a number cell, each text as a text cell, as a
// spreadsheet must have them to sort and sum them: "007" stays text and 10
// sorts after 9. Read from the sheet as the export wrote it.
TEST_F(WorkbookTest, ExportWritesNumbersAsNumberCellsAndTextsAsTexts) {
  std::vector<B> books = EscapedBooks();
  books.push_back({3, "9", "10", "", "", 9, 10, 9});
  books.push_back({4, "10", "9", "", "", 10, 9, 10});
  WriteFile(Path("FOLIOSET.dat"), File(books));
  const RunResult run = Csv({"export", "-o", "books.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  const std::string zip = ReadFile(Path("books.xlsx"));
  // The sheet the workbook names first, and the texts its cells share.
  const std::string rels = Unzipped(zip, "xl/_rels/workbook.xml.rels");
  const std::string workbook = Unzipped(zip, "xl/workbook.xml");
  // Follows the workbook's own links instead of assuming a part name: the first sheet element
  // gives a relationship id, and the relationship with that id gives the path of the sheet.
  const std::string sheet_tag = workbook.substr(workbook.find("<sheet "));
  const std::string id = Attribute(sheet_tag, "r:id");
  // The cut begins at the space before Id, so the Target looked up next has to follow Id within
  // the same element. An id that is not found makes substr throw, which fails the test.
  const std::string rel = rels.substr(rels.find("Id=\"" + id + "\"") - 1);
  std::string target = Attribute(rel.substr(0, rel.find('>')), "Target");
  // A target may be absolute within the package or relative to the folder of workbook.xml. Both
  // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become "xl/worksheets/sheet1.xml", the
  // form of name that Unzipped compares with.
  if (target.rfind("/", 0) == 0) {
    target.erase(0, 1);
  } else {
    target = "xl/" + target;
  }
  const std::string sheet = Unzipped(zip, target);
  ASSERT_NE(sheet.find("<sheetData>"), std::string::npos) << target;
  std::vector<std::string> shared;
  const std::string sst = Unzipped(zip, "xl/sharedStrings.xml");
  // Strings are collected in file order because a cell refers to its text by position. Searching
  // for the closing bracket after "<t" also handles a text element with attributes, such as
  // xml:space. XML escapes are not undone; only the plain header names are compared.
  for (std::size_t at = sst.find("<si>"); at != std::string::npos; at = sst.find("<si>", at + 1)) {
    const std::size_t t = sst.find('>', sst.find("<t", at)) + 1;
    shared.push_back(sst.substr(t, sst.find("</t>", t) - t));
  }
  // Each cell: its reference, its type and its value.
  struct Cell {
    std::string type, value;
  };
  std::map<std::string, Cell> cells;
  for (std::size_t at = sheet.find("<c "); at != std::string::npos;
       at = sheet.find("<c ", at + 1)) {
    const std::string tag = sheet.substr(at, sheet.find('>', at) - at);
    Cell cell{Attribute(tag, "t"), ""};
    const std::size_t v = sheet.find("<v>", at);
    // The value must lie before this cell's own end tag. Otherwise a cell without a value would
    // take the one of a later cell. A self-closing cell has no end tag of its own, so it is ruled
    // out first by its slash.
    if (tag.back() != '/' && v < sheet.find("</c>", at)) {
      cell.value = sheet.substr(v + 3, sheet.find("</v>", v) - v - 3);
    }
    cells[Attribute(tag, "r")] = cell;
  }
  const std::vector<std::string> numbers = {"number", "copyright", "edition", "pages"};
  int number_columns = 0;
  // Columns are followed from A until the first one without a header cell. Row 1 holds the names,
  // so book i of the vector is in row i + 2: the first book's title is looked up in row 2.
  for (char column = 'A'; column <= 'Z'; ++column) {
    const auto header = cells.find(std::string(1, column) + "1");
    if (header == cells.end()) break;
    // This has to hold before the value is used as an index into the shared strings; a header
    // stored in another way would make the next line look up the wrong text or throw.
    ASSERT_EQ(header->second.type, "s");
    const std::string name = shared.at(std::stoul(header->second.value));
    const bool number = std::find(numbers.begin(), numbers.end(), name) != numbers.end();
    number_columns += number;
    for (std::size_t i = 0; i < books.size(); ++i) {
      const B& b = books[i];
      const std::string ref = std::string(1, column) + std::to_string(i + 2);
      SCOPED_TRACE(ref + " (" + name + ")");
      const auto cell = cells.find(ref);
      if (number) {
        const std::uint32_t value = name == "number"      ? b.number
                                    : name == "copyright" ? b.copyright
                                    : name == "edition"   ? b.edition
                                                          : b.pages;
        ASSERT_NE(cell, cells.end());
        // A cell without a type attribute is a number by the format's default, so both an absent
        // type and "n" are accepted. The digits must match exactly, so 4294967295 written in
        // exponent form would fail.
        EXPECT_TRUE(cell->second.type.empty() || cell->second.type == "n") << cell->second.type;
        EXPECT_EQ(cell->second.value, std::to_string(value));
      } else if (cell != cells.end()) {
        EXPECT_TRUE(cell->second.type == "s" || cell->second.type == "str" ||
                    cell->second.type == "inlineStr")
            << "a text in a cell of type \"" << cell->second.type << "\"";
      }
    }
  }
  // Catches a number column that is missing or renamed, and also the case where the loop ended at
  // once because there was no header at all.
  EXPECT_EQ(number_columns, 4);
}

// A byte that is not UTF-8 cannot be in a workbook: U+FFFD stands there,
// with the CSV export's warning naming the book, field and byte.
TEST_F(WorkbookTest, BytesNotUtf8BecomeReplacementCharactersWithAWarning) {
  WriteFile(Path("FOLIOSET.dat"), File({{1, "caf\xe9", "ok", "", "", 1, 2, 3}}));
  RunResult run = Csv({"export", "-o", "books.xlsx"});
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors,
            "folioset-csv: FOLIOSET.dat: book 1: title: byte 4 (0xe9) is not UTF-8; a spreadsheet "
            "will show U+FFFD there\n");
  run = Csv({"import", "--replace", "-f", "back.dat", "books.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(Path("back.dat")),
                    File({{1, "caf\xef\xbf\xbd", "ok", "", "", 1, 2, 3}}));
}

// Where the export will not write: each refused before anything is written.
TEST_F(WorkbookTest, ExportRefusesTerminalsOtherFormatsAndTheDataFile) {
  WriteFile(Path("FOLIOSET.dat"), File(Numbered(2)));
  // Status 2 goes with arguments that cannot be carried out as given, and status 1 with the path
  // that turns out to be the data file. The error is only a part of the expected message.
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    int status;
    std::string error;
  } cases[] = {
      {{"export", "--xlsx"}, true, 2, "a workbook is not written to a terminal"},
      {{"export", "-o", "books.ods"}, false, 2, "workbooks are written as .xlsx"},
      {{"export", "--excel", "-o", "books.xlsx"}, false, 2, "--excel is for CSV"},
      {{"export", "-o", "FOLIOSET.dat"}, false, 1, "FOLIOSET.dat: is the data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions options;
    if (c.terminal) {
      // Gives the program a pseudo-terminal as its standard output. The other side must be granted
      // and unlocked before it can be opened, and O_NOCTTY keeps it from becoming the controlling
      // terminal. If a step fails, status 97 matches no expected status, so the trouble cannot
      // pass for a refusal.
      options.before_exec = [] {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(97);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0 || ::dup2(slave, 1) < 0) ::_exit(97);
      };
    }
    const RunResult run = RunProgram(CsvProgramPath(), c.args, dir_.path(), "", options);
    EXPECT_EQ(run.exit_status, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_FALSE(Exists(Path("books.xlsx")));
    EXPECT_FALSE(Exists(Path("books.ods")));
    EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File(Numbered(2)));
  }
}

// Bad input, each refused with its reason, the data file as it was.
TEST_F(WorkbookTest, BadWorkbooksAreRefusedWithTheirReasonAndNothingChanged) {
  // Eight signature bytes and 504 zeros make one 512-byte header. Alone it must be reported as an
  // old .xls; followed by the UTF-16 name below, it must be reported as locked. That name has its
  // length, 16 letters of two bytes, spelled out because its zero bytes would otherwise end the
  // string at the first letter.
  const std::string ole2 = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, 0);
  const std::string encrypted_name("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
  std::vector<Part> good = XlsxParts(StringRow(1, 0) + StringRow(2, 1));
  const std::string whole = Zip(good);
  std::vector<Part> bomb = good;
  // Only the stated size is huge; the content stays tiny. The refusal must therefore come from
  // adding up the declared sizes before unpacking. The other parts bring the sum slightly above
  // 200 MiB, which the message shows as 201.
  bomb.back().declared = 200 << 20;
  std::vector<Part> liar = good;
  liar.back().declared = 10;  // unpacks to far more than it says
  // Stored, not packed: what it holds is taken for the part only if its
  // sizes agree.
  std::vector<Part> stored_less = good, stored_more = good;
  stored_less.back().deflate = stored_more.back().deflate = false;
  stored_less.back().declared = 10;
  stored_more.back().declared = static_cast<std::int64_t>(good.back().content.size()) + 100;
  std::vector<Part> locked = good;
  // Bit 0 of a zip entry's flags marks its data as encrypted.
  locked.back().flags = 1;
  std::vector<Part> damaged = good;
  damaged.back().content = std::string(5000, 'x');
  const std::string damaged_zip = [&] {
    std::string z = Zip(damaged);
    // Spoil the deflated data after its first bytes.
    const std::size_t at = z.find("xl/worksheets/sheet1.xml") + 30;
    // Overwriting in place leaves all lengths and offsets as they were, so the zip's structure
    // still holds and only the unpacking of the sheet can fail. The name searched for has 24
    // characters, so position 30 lies six bytes past its end.
    for (std::size_t i = at; i < at + 8; ++i) z[i] = static_cast<char>(0xFF);
    return z;
  }();
  std::string million;
  // The text grows to about 52 MiB, and reserving that much first avoids repeated copying. It
  // stays below the 128 MiB limit on purpose, so that the number of rows, not the size, is what
  // gets refused.
  million.reserve(std::size_t{52} << 20);
  million += StringRow(1, 0);
  for (int r = 2; r <= 1000000; ++r) million += StringRow(r, 1);

  // Each error is a part of the message, so where the exact reason may vary, as for the damaged
  // sheet, the text stops at the colon. File names matter too: CSV text called text.xlsx is
  // refused, not read as CSV. In the million-row case row 1 is the header and row 2 is book 1, so
  // the first book too many, number 5001, is at A5002.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"old.xls", ole2, "an .xls workbook of the old binary kind, which is not read; save it as"},
      {"locked.xlsx", ole2 + encrypted_name, "the workbook is locked by a password"},
      {"zip-locked.xlsx", Zip(locked), "the workbook is locked by a password"},
      {"notes.zip", Zip({{"notes.txt", "hello"}}), "a zip that holds no .xlsx or .ods workbook"},
      {"cut.xlsx", whole.substr(0, whole.size() / 2), "a zip cut short"},
      {"cut-directory.xlsx", whole.substr(0, whole.size() - 30), "a zip cut short"},
      {"bomb.xlsx", Zip(bomb),
       "would unpack to 201 MiB, more than the 128 MiB a workbook of 5000 books could need; it "
       "was not unpacked"},
      {"liar.xlsx", Zip(liar),
       "not a readable workbook: xl/worksheets/sheet1.xml: unpacks to more than it declares"},
      {"stored-less.xlsx", Zip(stored_less),
       "not a readable workbook: xl/worksheets/sheet1.xml: its sizes disagree"},
      {"stored-more.xlsx", Zip(stored_more),
       "not a readable workbook: xl/worksheets/sheet1.xml: its sizes disagree"},
      {"damaged.xlsx", damaged_zip, "not a readable workbook: xl/worksheets/sheet1.xml: "},
      {"text.xlsx", "title\nDune\n", "not a workbook: an .xlsx or .ods file is a zip"},
      {"empty.ods", "", "not a workbook: an .xlsx or .ods file is a zip"},
      {"doctype.xlsx",
       Zip(XlsxParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>title</t></is></c></row>", "",
                     "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>")),
       "not a readable workbook: xl/worksheets/sheet1.xml: it declares a document type"},
      {"paper.pdf", "%PDF-1.4\n" + std::string("\0\0\x01stream", 9),
       "paper.pdf: note: this is no CSV text (it holds NUL bytes); the formats read are CSV, "
       ".xlsx and .ods"},
      {"flat.fods", "<?xml version=\"1.0\"?>\n<office:document/>\n",
       "an XML document (such as a flat .fods), which is not read; folioset-csv reads CSV, .xlsx "
       "and .ods"},
      {"million.xlsx", Zip(XlsxParts(million)),
       "million.xlsx:Sheet1!A5002: row: would be book 5001; the list holds at most 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.bytes);
    // Written anew for each case, so that a change made by one bad workbook cannot carry over to
    // the next. The imports use --replace, where a refusal that came too late would cost the user
    // the old list.
    WriteFile(Path("FOLIOSET.dat"), File(Numbered(1)));
    const RunResult run = Csv({"import", "--replace", c.name});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.errors.find(std::string(c.name) + ":"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("FOLIOSET.dat is unchanged"), std::string::npos) << run.errors;
    EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File(Numbered(1)));
  }
}

// An .xlsx keeps a date as a number with a date format: a number cell is
// read by its format, built in or its own, and one that shows a date or a
// fraction is refused at its cell.
TEST_F(WorkbookTest, NumberCellsAreReadByTheirFormat) {
  // Ids below 164 are built into the format and need no code in the workbook; the ids 164 and 165
  // are the workbook's own and come with one. An empty error means that the import must succeed.
  struct Case {
    const char* what;
    int format;        // the number format of the copyright cell
    const char* code;  // its code, for a format of the workbook's own
    std::string error;
  } cases[] = {
      {"General", 0, nullptr, ""},
      {"a whole number", 1, nullptr, ""},
      {"its own whole number", 165, "0", ""},
      {"the short date, m/d/yyyy", 14, nullptr, "a date, not"},
      {"a date and time, m/d/yyyy h:mm", 22, nullptr, "a date, not"},
      {"its own date", 164, "yyyy\\-mm\\-dd", "a date, not"},
      {"a fraction", 12, nullptr, "a fraction, not"},
  };
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = std::to_string(c.format);
    // The cell's s="1" is an index into cellXfs, not a format id: entry 0 is General and entry 1
    // carries the format under test. The numFmts element is written only for a format with its own
    // code.
    const std::string styles =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + main + "\">" +
        (c.code == nullptr ? std::string()
                           : "<numFmts count=\"1\"><numFmt numFmtId=\"" + f + "\" formatCode=\"" +
                                 c.code + "\"/></numFmts>") +
        "<fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
        "<borders count=\"1\"><border/></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\" xfId=\"0\"/><xf numFmtId=\"" +
        f + "\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
    // 2024-01-01 where the format shows a date.
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"1\"><v>45292</v></c></row>";
    WriteFile(Path("formats.xlsx"), Zip(XlsxParts(rows, styles)));
    WriteFile(Path("FOLIOSET.dat"), File(Numbered(1)));
    const RunResult run = Csv({"import", "--replace", "formats.xlsx"});
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.errors;
      EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File({{1, "Dune", "", "", "", 45292}}));
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.errors,
                "folioset-csv: formats.xlsx:Sheet1!A1: note: no column for author, "
                "publisher, genre, edition, pages; books get empty text or 0 there\n"
                "folioset-csv: formats.xlsx:Sheet1!B2: copyright: " +
                    c.error +
                    " a whole number from 0 to 4294967295\nfolioset-csv: 1 error in "
                    "formats.xlsx; nothing imported, FOLIOSET.dat is unchanged\n");
      EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File(Numbered(1)));
    }
  }
}

// A directory or a FIFO by a workbook's name is refused unread: the FIFO
// without waiting for a writer that never comes.
TEST_F(WorkbookTest, PathsThatAreNoFileAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkdir(Path("dir.xlsx").c_str(), 0700), 0);
  // Opening a FIFO to read normally blocks until someone opens it to write, so the kind of file
  // has to be found out without such an open. If it were not, this test would hang instead of
  // failing on the message.
  ASSERT_EQ(::mkfifo(Path("fifo.ods").c_str(), 0600), 0);
  WriteFile(Path("FOLIOSET.dat"), File(Numbered(1)));
  for (const std::string name : {"dir.xlsx", "fifo.ods"}) {
    SCOPED_TRACE(name);
    const RunResult run = Csv({"import", name});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
              "folioset-csv: " + name + ": not a regular file; a workbook is read from a file\n");
    EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File(Numbered(1)));
  }
}

// A full list's workbook comes back whole; into a list with room for one
// less, the first row too many is named and nothing is added.
TEST_F(WorkbookTest, FiveThousandBooksComeBackAndOneTooManyIsRefused) {
  // 5000 is the most a list holds, so this is the largest export whose import can succeed, and the
  // limit itself must not be refused.
  WriteFile(Path("FOLIOSET.dat"), File(Numbered(5000)));
  RunResult run = Csv({"export", "-o", "all.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  run = Csv({"import", "--replace", "-f", "back.dat", "all.xlsx"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(Path("back.dat")), File(Numbered(5000)));

  // Here the import adds to one existing book. Sheet row 5001 holds the sheet's 5000th book, which
  // would be number 1 + 5000 = 5001 in the list. The error therefore names A5001, one row earlier
  // than when an import replaces the list.
  WriteFile(Path("one.dat"), File(Numbered(1)));
  run = Csv({"import", "-f", "one.dat", "all.xlsx"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "folioset-csv: all.xlsx:Books!A5001: row: would be book 5001; the list holds at most "
            "5000\nfolioset-csv: 1 error in all.xlsx; nothing imported, one.dat is unchanged\n");
  EXPECT_SAME_BYTES(ReadFile(Path("one.dat")), File(Numbered(1)));
}

#else

// Built without the libraries, the workbook options say what is missing,
// and change nothing.
TEST(WorkbookTest, OptionsSayWhatIsMissing) {
  // A plain TEST with its own directory, because the WorkbookTest fixture exists only in the other
  // branch of the #ifdef.
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(Numbered(1)));
  // The zip signature alone marks the file as a workbook; the zeros after it are no valid archive.
  // The message must therefore be about the missing library and not about a broken zip. Export and
  // import each name the library that they lack.
  WriteFile(dir.File("in.xlsx"), std::string("PK\3\4", 4) + std::string(100, '\0'));
  RunResult run = RunCsv(dir.path(), {"export", "-o", "out.xlsx"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.errors.find("built without libxlsxwriter"), std::string::npos) << run.errors;
  EXPECT_FALSE(Exists(dir.File("out.xlsx")));
  run = RunCsv(dir.path(), {"import", "in.xlsx"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.errors.find("built without expat"), std::string::npos) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(Numbered(1)));
}

#endif

}  // namespace
}  // namespace folioset::testing
