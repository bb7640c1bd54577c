// Workbooks through a real LibreOffice: the loop users make (export .xlsx,
// open it, save it as .xlsx and as .ods, import it back), and sheets typed
// by hand (here as flat XML) that LibreOffice saves as .xlsx and .ods, read
// for their errors and notes. LibreOffice runs headless; where it, or the
// workbook libraries, are missing the tests say so and skip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Texts a spreadsheet would retype, run or mangle, and the format's own
// escapes: each must come back as it was. Control bytes are apart, below.
std::vector<B> TrickyBooks() {
  return {
      {1, "007", "3/4", "99%", "1e5", 0, 4294967295u, 0},
      {2, "=1+2", "-5", "'quoted", "+1", 4294967295u, 0, 4294967295u},
      {3, "@SUM(A1)", "=HYPERLINK(\"http://x\",\"y\")", "''", "Say \"hi\", twice", 1937, 1, 310},
      {4, "_x0041_", "_X00E9_ and _x005F_", "a_x000D_b", "_x41_", 2024, 2, 5},
      // 199 bytes: 66 three-byte characters and one more byte.
      {5, Times(66, "\xe2\x82\xac") + "z", " spaces around ", "0012345678901234567890",
       "\xf0\x9f\x98\x80 \xc3\xa9t\xc3\xa9", 1, 2, 3},
      {6, "TRUE", "#DIV/0!", "2024-01-05", "1,5", 7, 8, 9},
      // Equal neighbours, which an .ods keeps as one cell repeated.
      {7, "Same", "Same", "Same", "Same", 5, 5, 5},
      {8, "Same", "Same", "Same", "Same", 5, 5, 5},
  };
}

// TAB and CR, which XML holds, but only as written with care (a CR read
// plainly becomes a line end).
std::vector<B> TabCrBooks() {
  return {{1, "\tTab first", "in\tside", "\t", "CR\rinside\r", 1, 2, 3},
          {2, "\rCR first", "a\r\tb", "x\t", "\r", 4, 5, 6}};
}

// Control bytes XML cannot hold at all: .xlsx escapes them (_x0001_), an
// .ods has no way to keep them, and LibreOffice drops them there.
std::vector<B> ControlBooks() {
  return {{1, "bell\x07", "\x7f", "esc\x1b[0m", "\x01\x02\x1f", 1, 2, 3},
          {2,
           "\x0b"
           "\x0c",
           "a\x10"
           "b",
           "\x1e", "z\x08", 4, 5, 6}};
}

// ---- Sheets typed by hand, as flat OpenDocument XML ------------------------

std::string Fods(const std::string& tables) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
<number:boolean-style style:name="N2"><number:boolean/></number:boolean-style>
<style:style style:name="date" style:family="table-cell" style:data-style-name="N1"/>
<style:style style:name="bool" style:family="table-cell" style:data-style-name="N2"/>
</office:automatic-styles>
<office:body><office:spreadsheet>)" +
         tables + "</office:spreadsheet></office:body></office:document>\n";
}

std::string Table(const std::string& name, const std::string& body) {
  return "<table:table table:name=\"" + name + "\">" + body + "</table:table>";
}
std::string Row(const std::vector<std::string>& cells) {
  std::string row = "<table:table-row>";
  for (const std::string& c : cells) row += c;
  return row + "</table:table-row>";
}
std::string Text(const std::string& t) {
  return "<table:table-cell office:value-type=\"string\"><text:p>" + t +
         "</text:p></table:table-cell>";
}
std::string Number(const std::string& v) {
  return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"/>";
}
std::string Formula(const std::string& f, const std::string& v) {
  return "<table:table-cell table:formula=\"of:=" + f +
         "\" office:value-type=\"float\" office:value=\"" + v + "\"/>";
}
std::string Blank() { return "<table:table-cell/>"; }

#ifdef FOLIOSET_WORKBOOKS
constexpr bool kWorkbooks = true;
#else
constexpr bool kWorkbooks = false;
#endif

class WorkbookSpreadsheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kWorkbooks) {
      GTEST_SKIP() << "folioset-csv was built without libxlsxwriter or expat, so it "
                      "handles no workbooks: apt-get install libxlsxwriter-dev libexpat1-dev";
    }
    soffice_ = OnPath("soffice");
    if (soffice_.empty()) {
      GTEST_SKIP() << "soffice (LibreOffice) is not installed, so no spreadsheet can be tried: "
                      "apt-get install libreoffice-calc-nogui";
    }
  }

  void Soffice(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-env:UserInstallation=file://" + dir_.File("profile"),
                                    "--headless", "--norestore"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    const std::string home = dir_.path();
    options.before_exec = [home] { ::setenv("HOME", home.c_str(), 1); };
    options.timeout_seconds = 600;
    const RunResult r = RunProgram(soffice_.c_str(), all, dir_.path(), "", options);
    ASSERT_TRUE(r.exited) << "soffice did not end: " << r.errors;
    ASSERT_EQ(r.exit_status, 0) << r.output << r.errors;
  }

  // `files` opened in LibreOffice and saved as .xlsx and as .ods in `out`.
  void SaveAsXlsxAndOds(const std::string& out, const std::vector<std::string>& files) {
    ASSERT_EQ(::mkdir(dir_.File(out).c_str(), 0700), 0);
    std::vector<std::string> args = {"--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                                     dir_.File(out)};
    for (const std::string& f : files) args.push_back(dir_.File(f));
    ASSERT_NO_FATAL_FAILURE(Soffice(args));
    args[1] = "ods";
    ASSERT_NO_FATAL_FAILURE(Soffice(args));
  }

  void Export(const std::vector<B>& books, const std::string& xlsx) {
    WriteFile(dir_.File(xlsx + ".dat"), File(books));
    const RunResult run = RunCsv(dir_.path(), {"export", "-f", xlsx + ".dat", "-o", xlsx});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
  }

  // Imports `workbook` with --replace into a list that held other books,
  // and expects the data file of `books` byte for byte.
  void ExpectImportGives(const std::string& workbook, const std::vector<B>& books) {
    ASSERT_TRUE(Exists(dir_.File(workbook))) << workbook;
    const std::string data = dir_.File(workbook + ".dat");
    WriteFile(data, File(Numbered(3)));
    const RunResult run =
        RunCsv(dir_.path(), {"import", "--replace", "-f", workbook + ".dat", workbook});
    EXPECT_EQ(run.exit_status, 0) << workbook << ":\n" << run.errors;
    EXPECT_SAME_BYTES(ReadFile(data), File(books)) << workbook;
  }

  TempDir dir_;
  std::string soffice_;
};

TEST_F(WorkbookSpreadsheetTest, ExportComesBackFromXlsxAndOdsSavedByLibreOfficeByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Export(TrickyBooks(), "books.xlsx"));
  ASSERT_NO_FATAL_FAILURE(Export(TabCrBooks(), "tabcr.xlsx"));
  ASSERT_NO_FATAL_FAILURE(Export(ControlBooks(), "control.xlsx"));
  ASSERT_NO_FATAL_FAILURE(SaveAsXlsxAndOds("saved", {"books.xlsx", "tabcr.xlsx", "control.xlsx"}));
  for (const char* type : {".xlsx", ".ods"}) {
    ExpectImportGives(std::string("saved/books") + type, TrickyBooks());
    ExpectImportGives(std::string("saved/tabcr") + type, TabCrBooks());
  }
  ExpectImportGives("saved/control.xlsx", ControlBooks());
}

// The value of attribute `name` in the start tag `tag`; "" where it has none.
std::string Attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The export opened in LibreOffice: each number is a number there, each
// text a text, so that a column sorts 9 before 10 and sums to its total.
// Read from the flat XML it saves, which names each cell's type.
TEST_F(WorkbookSpreadsheetTest, ExportedNumbersAreNumbersToLibreOffice) {
  std::vector<B> books = TrickyBooks();
  books.push_back({9, "9", "10", "", "", 9, 10, 9});
  books.push_back({10, "10", "9", "", "", 10, 9, 10});
  ASSERT_NO_FATAL_FAILURE(Export(books, "numbers.xlsx"));
  ASSERT_EQ(::mkdir(dir_.File("saved").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(
      Soffice({"--convert-to", "fods", "--outdir", dir_.File("saved"), dir_.File("numbers.xlsx")}));
  const std::string fods = ReadFile(dir_.File("saved/numbers.fods"));
  const std::size_t table = fods.find("<table:table table:name=\"Books\"");
  ASSERT_NE(table, std::string::npos) << fods.substr(0, 2000);
  const std::string sheet = fods.substr(table, fods.find("</table:table>", table) - table);

  // Each row's cells (a cell repeated stands for as many), as LibreOffice
  // holds them: the type, the value and the text.
  struct Cell {
    std::string type, value, text;
  };
  std::vector<std::vector<Cell>> rows;
  for (std::size_t at = sheet.find("<table:table-row");
       at != std::string::npos && rows.size() <= books.size();
       at = sheet.find("<table:table-row", at + 1)) {
    const std::size_t end = std::min(sheet.find("</table:table-row>", at), sheet.size());
    std::vector<Cell>& row = rows.emplace_back();
    for (std::size_t c = sheet.find("<table:table-cell", at); c < end;
         c = sheet.find("<table:table-cell", c + 1)) {
      const std::string tag = sheet.substr(c, sheet.find('>', c) - c);
      Cell cell{Attribute(tag, "office:value-type"), Attribute(tag, "office:value"), ""};
      const std::size_t p = sheet.find("<text:p>", c);
      const std::size_t next = std::min(sheet.find("<table:table-cell", c + 1), end);
      if (tag.back() != '/' && p < next)
        cell.text = sheet.substr(p + 8, sheet.find("</text:p>", p) - p - 8);
      const std::string repeated = Attribute(tag, "table:number-columns-repeated");
      const int times = repeated.empty() ? 1 : std::min(std::stoi(repeated), 20);
      for (int i = 0; i < times; ++i) row.push_back(cell);
    }
  }
  ASSERT_EQ(rows.size(), books.size() + 1);
  const std::vector<std::string> numbers = {"number", "copyright", "edition", "pages"};
  const std::vector<std::string> texts = {"title", "author", "publisher", "genre"};
  int columns = 0;
  for (std::size_t c = 0; c < rows[0].size() && !rows[0][c].text.empty(); ++c) {
    const std::string name = rows[0][c].text;
    const bool number = std::find(numbers.begin(), numbers.end(), name) != numbers.end();
    ASSERT_TRUE(number || std::find(texts.begin(), texts.end(), name) != texts.end()) << name;
    ++columns;
    for (std::size_t i = 0; i < books.size(); ++i) {
      const B& b = books[i];
      SCOPED_TRACE("book " + std::to_string(b.number) + ", " + name);
      ASSERT_LT(c, rows[i + 1].size());
      const Cell& cell = rows[i + 1][c];
      if (number) {
        const std::uint32_t value = name == "number"      ? b.number
                                    : name == "copyright" ? b.copyright
                                    : name == "edition"   ? b.edition
                                                          : b.pages;
        EXPECT_EQ(cell.type, "float");
        EXPECT_EQ(cell.value, std::to_string(value));
      } else {
        const std::string& text = name == "title"       ? b.title
                                  : name == "author"    ? b.author
                                  : name == "publisher" ? b.publisher
                                                        : b.genre;
        EXPECT_EQ(cell.type, text.empty() ? "" : "string");
      }
    }
  }
  EXPECT_EQ(columns, 8);
}

// A hand-made sheet, saved by LibreOffice, with what a number column must
// refuse or note: each problem reported at its cell, and nothing imported.
// The sheet of books is the second, after one of notes.
TEST_F(WorkbookSpreadsheetTest, HandMadeSheetsGiveEachProblemAtItsCell) {
  const std::string books = Table(
      "Books",
      "<table:table-column table:number-columns-repeated=\"2\"/>"
      "<table:table-column table:visibility=\"collapse\"/>"
      "<table:table-column table:number-columns-repeated=\"2\"/>" +
          Row({Text("title"), Text("author"), Text("shelf"), Text("pages"), Text("copyright")}) +
          Row({Text("A"), Text("x"), Text("s1"), Formula("400+12", "412"), Number("2001")}) +
          Row({Text("B"), Blank(), Blank(),
               "<table:table-cell table:style-name=\"date\" office:value-type=\"date\" "
               "office:date-value=\"2024-01-05\"/>"}) +
          Row({Text("C"), Blank(), Blank(), Number("412.5")}) + Row({Blank()}) +
          Row({Text("D"), Blank(), Blank(),
               "<table:table-cell table:style-name=\"bool\" office:value-type=\"boolean\" "
               "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell>"}) +
          Row({Text("E"), Blank(), Blank(), Text("0007")}) +
          Row({Text("F"), Blank(), Blank(), "<table:table-cell table:formula=\"of:=1/0\"/>"}) +
          Row({Text("G"), Blank(), Blank(), Number("5"), Formula("2000+24", "2024")}) +
          Row({"<table:table-cell table:number-columns-repeated=\"5\"/>"}));
  WriteFile(dir_.File("errors.fods"), Fods(Table("Notes", Row({Text("not the books")})) + books));
  ASSERT_NO_FATAL_FAILURE(SaveAsXlsxAndOds("saved", {"errors.fods"}));

  for (const std::string type : {".xlsx", ".ods"}) {
    SCOPED_TRACE(type);
    const std::string name = "saved/errors" + type;
    const std::string at = "folioset-csv: " + name + ":Books!";
    const std::string whole = " a whole number from 0 to 4294967295\n";
    const std::string expected =
        at +
        "A1: note: no column for publisher, genre, edition; books get empty text or 0 there\n" +
        at + "A1: note: columns ignored: \"shelf\"\n" +  //
        at + "D2: pages: a formula; its saved value 412 is taken\n" + at +
        "D3: pages: a date, not" + whole +  //
        at + "D4: pages: 412.5 is not" + whole + at +
        "A5: row: empty; every row between the header and the last book must be one\n" + at +
        "D6: pages: a truth value (TRUE), not" + whole + at +
        "D8: pages: an error cell (#DIV/0!), not" + whole + at +
        "E9: copyright: a formula; its saved value 2024 is taken\n" + "folioset-csv: 5 errors in " +
        name + "; nothing imported, errors.dat is unchanged\n";
    WriteFile(dir_.File("errors.dat"), File(Numbered(2)));
    const RunResult run = RunCsv(dir_.path(), {"import", "-f", "errors.dat", name});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, expected);
    EXPECT_SAME_BYTES(ReadFile(dir_.File("errors.dat")), File(Numbered(2)));
  }
}

// What is read past: another sheet before the books, a header cell merged
// over two columns (the second has no name, so its cells are not read), a
// hidden column, a comment, a formula, and empty rows after the last book.
TEST_F(WorkbookSpreadsheetTest, HandMadeSheetsReadPastWhatHoldsNoBook) {
  const std::string books = Table(
      "Books",
      "<table:table-column table:number-columns-repeated=\"3\"/>"
      "<table:table-column table:visibility=\"collapse\"/>"
      "<table:table-column table:number-columns-repeated=\"2\"/>" +
          Row({"<table:table-cell table:number-columns-spanned=\"2\" "
               "office:value-type=\"string\"><text:p>title</text:p></table:table-cell>"
               "<table:covered-table-cell/>",
               "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>who "
               "wrote it</text:p></office:annotation><text:p>author</text:p></table:table-cell>",
               Text("shelf"), Text("pages"), Text("copyright")}) +
          Row({Text("Dune"), Text("not read"), Text("Herbert"), Text("S1"),
               Formula("400+12", "412"), Number("1965")}) +
          Row({Text("Emma"), Blank(), Text("Austen"), Blank(), Number("474"), Number("1815")}) +
          "<table:table-row table:number-rows-repeated=\"3\">"
          "<table:table-cell table:number-columns-repeated=\"6\"/></table:table-row>");
  WriteFile(dir_.File("good.fods"), Fods(Table("Summary", Row({Text("2 books")})) + books));
  ASSERT_NO_FATAL_FAILURE(SaveAsXlsxAndOds("saved", {"good.fods"}));
  const std::vector<B> expected = {{1, "Dune", "Herbert", "", "", 1965, 0, 412},
                                   {2, "Emma", "Austen", "", "", 1815, 0, 474}};
  for (const std::string type : {".xlsx", ".ods"}) {
    SCOPED_TRACE(type);
    ExpectImportGives("saved/good" + type, expected);
  }
}

}  // namespace
}  // namespace folioset::testing
