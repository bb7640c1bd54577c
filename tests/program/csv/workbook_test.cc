// folioset-csv's workbooks as users meet them, without a spreadsheet: the
// export read back, where it may and may not write, and bad workbooks, each
// refused with its reason and the data file unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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

// The smallest .xlsx: one sheet, "Sheet1", of `rows` (its <row> elements).
std::vector<Part> XlsxParts(const std::string& rows, const std::string& doctype = "") {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return {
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
       "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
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
           rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main +
                                   "\"><si><t>title</t></si><si><t>Dune</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + doctype +
                                       "<worksheet xmlns=\"" + main + "\"><sheetData>" + rows +
                                       "</sheetData></worksheet>"},
  };
}

// Row `r` of one cell, the shared string `s` (0 "title", 1 "Dune").
std::string StringRow(int r, int s) {
  const std::string n = std::to_string(r);
  return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(s) +
         "</v></c></row>";
}

// Books whose texts a workbook must escape or replace, and the full range
// of numbers.
std::vector<B> EscapedBooks() {
  return {{1, "_x0041_", "a\rb\tc", "\x01\x1f\x7f", "=1+2", 0, 4294967295u, 7},
          {2, "007", " lead", "_X00e9__x005F_", "1e5", 4294967295u, 0, 0}};
}

class WorkbookTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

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
    WriteFile(Path("back.dat"), File(Numbered(4)));
    const std::string input = source == "-" ? ReadFile(Path("books.xlsx")) : "";
    run = RunCsv(dir_.path(), {"import", "--replace", "-f", "back.dat", source}, input);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_SAME_BYTES(ReadFile(Path("back.dat")), File(EscapedBooks()));
  }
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
  const std::string ole2 = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, 0);
  const std::string encrypted_name("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
  std::vector<Part> good = XlsxParts(StringRow(1, 0) + StringRow(2, 1));
  const std::string whole = Zip(good);
  std::vector<Part> bomb = good;
  bomb.back().declared = 200 << 20;
  std::vector<Part> liar = good;
  liar.back().declared = 10;  // unpacks to far more than it says
  std::vector<Part> locked = good;
  locked.back().flags = 1;
  std::vector<Part> damaged = good;
  damaged.back().content = std::string(5000, 'x');
  const std::string damaged_zip = [&] {
    std::string z = Zip(damaged);
    // Spoil the deflated data after its first bytes.
    const std::size_t at = z.find("xl/worksheets/sheet1.xml") + 30;
    for (std::size_t i = at; i < at + 8; ++i) z[i] = static_cast<char>(0xFF);
    return z;
  }();
  std::string million;
  million.reserve(std::size_t{52} << 20);
  million += StringRow(1, 0);
  for (int r = 2; r <= 1000000; ++r) million += StringRow(r, 1);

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
      {"damaged.xlsx", damaged_zip, "not a readable workbook: xl/worksheets/sheet1.xml: "},
      {"text.xlsx", "title\nDune\n", "not a workbook: an .xlsx or .ods file is a zip"},
      {"empty.ods", "", "not a workbook: an .xlsx or .ods file is a zip"},
      {"doctype.xlsx",
       Zip(XlsxParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>title</t></is></c></row>",
                     "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>")),
       "not a readable workbook: xl/worksheets/sheet1.xml: it declares a document type"},
      {"flat.fods", "<?xml version=\"1.0\"?>\n<office:document/>\n",
       "an XML document (such as a flat .fods), which is not read; folioset-csv reads CSV, .xlsx "
       "and .ods"},
      {"million.xlsx", Zip(XlsxParts(million)),
       "million.xlsx:Sheet1!A5002: row: would be book 5001; the list holds at most 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.bytes);
    WriteFile(Path("FOLIOSET.dat"), File(Numbered(1)));
    const RunResult run = Csv({"import", "--replace", c.name});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.errors.find(std::string(c.name) + ":"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("FOLIOSET.dat is unchanged"), std::string::npos) << run.errors;
    EXPECT_SAME_BYTES(ReadFile(Path("FOLIOSET.dat")), File(Numbered(1)));
  }
}

// A directory or a FIFO by a workbook's name is refused unread: the FIFO
// without waiting for a writer that never comes.
TEST_F(WorkbookTest, PathsThatAreNoFileAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkdir(Path("dir.xlsx").c_str(), 0700), 0);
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
  WriteFile(Path("FOLIOSET.dat"), File(Numbered(5000)));
  RunResult run = Csv({"export", "-o", "all.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  run = Csv({"import", "--replace", "-f", "back.dat", "all.xlsx"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(Path("back.dat")), File(Numbered(5000)));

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
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(Numbered(1)));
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
