// Workbooks made by hand, read by the real folioset-csv: the cells other
// programs write (texts kept inline or as formula results, shown texts,
// number formats, error values, named ranges, paragraphs), each read as the
// sheet shows it or refused at its cell; and hostile workbooks (spaces,
// repeats and tags without end), each read or refused within a bound of
// memory, with control bytes in names shown escaped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

#ifdef FOLIOSET_WORKBOOKS
#include "zip_by_hand.h"
#endif

namespace folioset::testing {
namespace {

#ifdef FOLIOSET_WORKBOOKS

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An .xlsx of one sheet, "Books", of `rows`, with the number formats
// `formats` (<numFmt> elements) and the cell styles `xfs` (<xf> elements).
std::string Xlsx(const std::string& rows, const std::string& formats = "",
                 const std::string& xfs = "<xf numFmtId=\"0\"/>",
                 const std::string& sheet = "Books") {
  return Zip({
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
      {"xl/workbook.xml", std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain +
                              "\" xmlns:r=\"" + kRel + "\"><sheets><sheet name=\"" + sheet +
                              "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string("<?xml version=\"1.0\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"") +
           kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml", std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMain +
                            "\"><numFmts>" + formats + "</numFmts><cellXfs>" + xfs +
                            "</cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml", std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") +
                                       kMain + "\"><sheetData>" + rows +
                                       "</sheetData></worksheet>"},
  });
}

std::string XRow(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}
std::string XText(const std::string& at, const std::string& t) {
  return "<c r=\"" + at + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + t + "</t></is></c>";
}

// An .ods of `body` (<table:table> elements and what goes beside them).
std::string Ods(const std::string& body) {
  return Zip({
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
      {"META-INF/manifest.xml", "<?xml version=\"1.0\"?><manifest/>"},
      {"content.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
       "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
       "<office:body><office:spreadsheet>" +
           body + "</office:spreadsheet></office:body></office:document-content>"},
  });
}

std::string OTable(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}
std::string ORow(const std::string& cells, const std::string& repeat = "") {
  return "<table:table-row" +
         (repeat.empty() ? "" : " table:number-rows-repeated=\"" + repeat + "\"") + ">" + cells +
         "</table:table-row>";
}
std::string OText(const std::string& t) {
  return "<table:table-cell office:value-type=\"string\"><text:p>" + t +
         "</text:p></table:table-cell>";
}
const std::string kOdsHeader =
    ORow(OText("title") + OText("author") + OText("copyright") + OText("pages"));

class WorkbookCellsTest : public ::testing::Test {
 protected:
  struct Read {
    int status;
    std::string errors;
    std::string books;  // the data file after
  };

  Read Import(const std::string& name, const std::string& bytes, bool limited = false) {
    WriteFile(dir_.File(name), bytes);
    WriteFile(dir_.File("list.dat"), File(Numbered(1)));
    RunOptions options;
    options.timeout_seconds = 60;
#if !defined(__SANITIZE_ADDRESS__)
    // A hostile workbook is read within 256 MiB of memory, or refused;
    // the sanitizers' own address space makes this no bound for them.
    if (limited) {
      options.before_exec = [] {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
      };
    }
#else
    (void)limited;
#endif
    const RunResult run =
        RunProgram(CsvProgramPath(), {"import", "--replace", "-f", "list.dat", name}, dir_.path(),
                   "", options);
    EXPECT_TRUE(run.exited) << name << " was not read in time";
    return {run.exit_status, run.errors, ReadFile(dir_.File("list.dat"))};
  }

  TempDir dir_;
};

// Cells as other programs write them, each read as its sheet shows it.
TEST_F(WorkbookCellsTest, CellsAreReadAsTheSheetShowsThem) {
  const std::string xlsx_rows =
      XRow(1, XText("A1", "title") + XText("B1", "author") + XText("C1", "pages")) +
      // A text kept as a formula-less string result, as SheetJS writes it.
      XRow(2, "<c r=\"A2\" t=\"str\"><v>Str  text</v></c>" + XText("B2", "Inline \xc3\xa9") +
                  "<c r=\"C2\"><v>412</v></c>") +
      // Number formats: the number as the sheet shows it, in a text field.
      XRow(3, XText("A3", "Formats") + "<c r=\"B3\" s=\"1\"><v>7</v></c>" +
                  "<c r=\"C3\" s=\"4\"><v>1234</v></c>") +
      XRow(4, XText("A4", "Percent") + "<c r=\"B4\" s=\"2\"><v>0.99</v></c>") +
      XRow(5, XText("A5", "Exponent") + "<c r=\"B5\" s=\"3\"><v>100000</v></c>") +
      XRow(6, XText("A6", "Grouped") + "<c r=\"B6\" s=\"4\"><v>1234567</v></c>") +
      XRow(7, XText("A7", "Date") + "<c r=\"B7\" s=\"5\"><v>38781</v></c>") +
      XRow(8, XText("A8", "Fixed") + "<c r=\"B8\" s=\"6\"><v>3.14159</v></c>") +
      XRow(9, XText("A9", "_x001B_ escaped") + "<c r=\"B9\" t=\"b\"><v>1</v></c>");
  const std::string formats =
      "<numFmt numFmtId=\"164\" formatCode=\"000\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\"/>";
  const std::string xfs =
      "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"9\"/><xf numFmtId=\"11\"/>"
      "<xf numFmtId=\"3\"/><xf numFmtId=\"165\"/><xf numFmtId=\"2\"/>";
  Read read = Import("cells.xlsx", Xlsx(xlsx_rows, formats, xfs));
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_SAME_BYTES(read.books, File({{1, "Str  text", "Inline \xc3\xa9", "", "", 0, 0, 412},
                                      {2, "Formats", "007", "", "", 0, 0, 1234},
                                      {3, "Percent", "99%", "", "", 0, 0, 0},
                                      {4, "Exponent", "1.00E+05", "", "", 0, 0, 0},
                                      {5, "Grouped", "1,234,567", "", "", 0, 0, 0},
                                      {6, "Date", "2006-03-05", "", "", 0, 0, 0},
                                      {7, "Fixed", "3.14", "", "", 0, 0, 0},
                                      {8, "\x1b escaped", "TRUE", "", "", 0, 0, 0}}));

  // An .ods keeps the shown text beside the value; the value feeds a
  // number field. Its named ranges name cells the .ods way.
  const std::string ods_rows =
      kOdsHeader +
      ORow(OText("Currency") +
           "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" "
           "office:value=\"412\"><text:p>412,00 \xe2\x82\xac</text:p></table:table-cell>"
           "<table:table-cell/>"
           "<table:table-cell office:value-type=\"currency\" office:value=\"412\">"
           "<text:p>412,00 \xe2\x82\xac</text:p></table:table-cell>") +
      ORow(OText("Percent") +
           "<table:table-cell office:value-type=\"percentage\" office:value=\"0.99\">"
           "<text:p>99%</text:p></table:table-cell>") +
      ORow(OText("Spaced") +
           "<table:table-cell office:value-type=\"string\"><text:p><text:s/>a<text:s "
           "text:c=\"2\"/>b<text:tab/><text:span>c</text:span><office:annotation><text:p>not "
           "this</text:p></office:annotation></text:p></table:table-cell>"
           "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" "
           "office:value=\"7\"><text:p>007</text:p></table:table-cell>") +
      // White space written as it stands is shown as the format says.
      ORow(OText("  Raw  white\n space "));
  read = Import("cells.ods",
                Ods(OTable("Notes", ORow(OText("not the books"))) + OTable("Books", ods_rows) +
                    "<table:named-expressions><table:named-range table:name=\"first\" "
                    "table:base-cell-address=\"$Books.$A$1\" "
                    "table:cell-range-address=\"$Books.$A$1:.$D$4\"/></table:named-expressions>"));
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_SAME_BYTES(read.books, File({{1, "Currency", "412,00 \xe2\x82\xac", "", "", 0, 0, 412},
                                      {2, "Percent", "99%", "", "", 0, 0, 0},
                                      {3, "Spaced", " a  b\tc", "", "", 7, 0, 7},
                                      {4, "Raw white space ", "", "", "", 0, 0, 0}}));
}

// Elements are known by their namespace, whatever prefix the file gives
// it, and declared where it likes; a name of another namespace is not read.
TEST_F(WorkbookCellsTest, NamespacesCountNotPrefixes) {
  const std::string content =
      "<?xml version=\"1.0\"?><o:document-content "
      "xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:example:not-the-table\"><o:body><o:spreadsheet>"
      "<t:table xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" t:name=\"Books\">"
      "<t:table-row><t:table-cell o:value-type=\"string\"><p "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">title</p></t:table-cell>"
      "</t:table-row><t:table-row><t:table-cell o:value-type=\"string\"><x:p "
      "xmlns:x=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">Dune</x:p></t:table-cell>"
      "<table:table-cell>not a cell</table:table-cell></t:table-row></t:table>"
      "</o:spreadsheet></o:body></o:document-content>";
  const Read read = Import("prefixes.ods", Zip({{"content.xml", content}}));
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_SAME_BYTES(read.books, File({{1, "Dune", "", "", "", 0, 0, 0}}));
}

// The parts are found where the workbook's relations put them.
TEST_F(WorkbookCellsTest, PartsAreFoundWhereTheRelationsSay) {
  const Read read = Import(
      "moved.xlsx",
      Zip({{"xl/workbook.xml",
            std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                "\"><sheets><sheet name=\"List\" r:id=\"s\"/></sheets></workbook>"},
           {"xl/_rels/workbook.xml.rels",
            std::string("<Relationships><Relationship Id=\"s\" Type=\"") + kRel +
                "/worksheet\" Target=\"/xl/sheets/list.xml\"/><Relationship Id=\"t\" Type=\"" +
                kRel + "/sharedStrings\" Target=\"texts/all.xml\"/></Relationships>"},
           {"xl/texts/all.xml", std::string("<sst xmlns=\"") + kMain +
                                    "\"><si><t>title</t></si><si><t>Dune</t></si></sst>"},
           {"xl/sheets/list.xml",
            std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" +
                "<row><c t=\"s\"><v>0</v></c></row>"
                "<row><c t=\"s\"><v>1</v></c></row></sheetData></worksheet>"}}));
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_SAME_BYTES(read.books, File({{1, "Dune", "", "", "", 0, 0, 0}}));
}

// What no book can take as the sheet shows it, refused at its cell with
// the reason, and nothing imported.
TEST_F(WorkbookCellsTest, CellsThatCannotBeTakenAreNamed) {
  const std::string rows =
      XRow(1, XText("A1", "title") + XText("B1", "author") + XText("C1", "copyright")) +
      XRow(2, XText("A2", "Errors") + "<c r=\"B2\" t=\"e\"><v>#N/A</v></c>" +
                  "<c r=\"C2\" t=\"e\"><v>#VALUE!</v></c>") +
      XRow(3, XText("A3", "Date") + "<c r=\"B3\" s=\"1\"><v>0.75</v></c>" +
                  "<c r=\"C3\" s=\"2\"><v>2006</v></c>") +
      XRow(4, XText("A4", "Two\nlines"));
  const Read read = Import("bad.xlsx", Xlsx(rows, "<numFmt numFmtId=\"164\" formatCode=\"# ?/?\"/>",
                                            "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
                                            "<xf numFmtId=\"14\"/>"));
  EXPECT_EQ(read.status, 1);
  const std::string at = "folioset-csv: bad.xlsx:Books!";
  EXPECT_EQ(read.errors,
            at +
                "A1: note: no column for publisher, genre, edition, pages; books get empty text "
                "or 0 there\n" +
                at + "B2: author: an error cell (#N/A)\n" + at +
                "C2: copyright: an error cell (#VALUE!), not a whole number from 0 to "
                "4294967295\n" +
                at +
                "B3: author: a number in the format \"# ?/?\", which is not read here; type "
                "it as text\n" +
                at + "C3: copyright: a date, not a whole number from 0 to 4294967295\n" + at +
                "A4: title: a line break; no book field can hold one, so join its lines\n"
                "folioset-csv: 5 errors in bad.xlsx; nothing imported, list.dat is unchanged\n");
  EXPECT_SAME_BYTES(read.books, File(Numbered(1)));

  // Two paragraphs in an .ods cell are two lines.
  const Read ods = Import(
      "lines.ods",
      Ods(OTable("Books",
                 kOdsHeader + ORow("<table:table-cell office:value-type=\"string\"><text:p>One</"
                                   "text:p><text:p>Two</text:p></table:table-cell>"))));
  EXPECT_EQ(ods.status, 1);
  EXPECT_NE(ods.errors.find("lines.ods:Books!A2: title: a line break"), std::string::npos)
      << ods.errors;
}

// Hostile workbooks: each read within the bound of memory, in time, or
// refused with its reason; nothing imported from a refused one.
TEST_F(WorkbookCellsTest, HostileWorkbooksAreReadWithinBoundsOrRefused) {
  std::string spaces;  // 2000 cells of 40 runs of 4096 spaces: 320 MiB spread out
  for (int r = 0; r < 2000; ++r) {
    std::string p;
    for (int i = 0; i < 40; ++i) p += "<text:s text:c=\"4096\"/>";
    spaces += ORow(OText("x" + p));
  }
  std::string unclosed = ORow(OText("title")) + ORow(OText("a"));
  for (int i = 0; i < 20000; ++i) unclosed += "<text:";
  const std::string empty_cell = "<table:table-cell/>";
  const std::string book = ORow(OText("Dune") + OText("Frank") + OText("1965") + OText("412"));
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string error;  // part of standard error
  } cases[] = {
      {"spaces.ods", Ods(OTable("Books", ORow(OText("title")) + spaces)), 1,
       "spaces.ods:Books!A2: title: 65536 bytes, more than the 199 it can hold"},
      {"unclosed.ods", Ods(OTable("Books", unclosed)), 1,
       "not a readable workbook: content.xml: line 1: "},
      // Runs of empty rows after the books, and of empty cells, are read past
      // without being spread out.
      {"repeats.ods",
       Ods(OTable("Books", kOdsHeader + book +
                               ORow("<table:table-cell table:number-columns-repeated=\"16384\"/>",
                                    "2147483647"))),
       0, "added 1 book"},
      {"far.ods", Ods(OTable("Books", kOdsHeader + ORow(empty_cell, "2147483647") + book)), 1,
       "far.ods:Books!A16777216: row: a row past row 16777216, which no sheet has"},
      {"many.ods",
       Ods(OTable("Books", kOdsHeader + ORow(OText("Same") + OText("x"), "2147483647"))), 1,
       "many.ods:Books!A5002: row: would be book 5001; the list holds at most 5000"},
      // Control bytes and C1 controls in a sheet's name are shown escaped.
      {"names.ods", Ods(OTable("Bo\x7foks\xc2\x9b", ORow(OText("titel")))), 1,
       "names.ods:Bo\\x7foks\\u009b!A1: title: the header has no column named \"title\""},
      {"error.ods",
       Ods(OTable("Books",
                  kOdsHeader + ORow("<table:table-cell calcext:value-type=\"error\">"
                                    "<text:p>#N/A\xc2\x9b&#9;</text:p></table:table-cell>"))),
       1, "error.ods:Books!A2: title: an error cell (#N/A\\u009b\\x09)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = Import(c.name, c.bytes, true);
    EXPECT_EQ(read.status, c.status) << read.errors;
    EXPECT_NE(read.errors.find(c.error), std::string::npos) << read.errors;
    if (c.status != 0) {
      EXPECT_SAME_BYTES(read.books, File(Numbered(1)));
    }
  }
}

#endif

}  // namespace
}  // namespace folioset::testing
