// Workbooks as the programs people use write them, read by the real
// folioset-csv: Python's openpyxl and XlsxWriter (Debian's, each way it
// writes), pandas, SheetJS and exceljs (npm, pinned in
// program/csv/producers), and Gnumeric's ssconvert and LibreOffice saving
// the list's own export. Each must give the list's books byte for byte, hard texts and
// all, or refuse naming the cell. Where a producer is missing the test
// says so and skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

#ifdef FOLIOSET_WORKBOOKS
constexpr bool kWorkbooks = true;
#else
constexpr bool kWorkbooks = false;
#endif

// Texts a writer or a reader could retype, trim, reorder or cut: each must
// come back as it was. The last title is 199 bytes, the most a title holds.
std::vector<B> HardBooks() {
  std::string long_title;
  while (long_title.size() + 3 <= 196) long_title += "\xc3\xa9t";  // "ét"
  long_title += std::string(199 - long_title.size(), 'z');
  return {
      {1, "007", "3/4", "=Anon", "99%", 1979, 2, 412},
      {2, "1e5", "emoji \xf0\x9f\x93\x9a",
       "e\xcc\x81"
       "cole",
       "\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa", 2001, 1, 100},
      {3, "two  spaces", "a\ttab", " lead and trail ", "-5", 0, 0, 0},
      {4, long_title, "TRUE", "#N/A", "1,5", 4294967295u, 4294967295u, 4294967295u},
  };
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The books as rows for the writers: the header, then a row a book.
std::string Rows(const std::vector<B>& books) {
  std::string out =
      "[[\"title\",\"author\",\"publisher\",\"genre\",\"copyright\",\"edition\",\"pages\"]";
  for (const B& b : books) {
    out += ",[" + Json(b.title) + "," + Json(b.author) + "," + Json(b.publisher) + "," +
           Json(b.genre) + "," + std::to_string(b.copyright) + "," + std::to_string(b.edition) +
           "," + std::to_string(b.pages) + "]";
  }
  return out + "]\n";
}

class WorkbookProducersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kWorkbooks) {
      GTEST_SKIP() << "folioset-csv was built without libxlsxwriter or expat, so it handles no "
                      "workbooks: apt-get install libxlsxwriter-dev libexpat1-dev";
    }
  }

  // Runs a writer script (`interpreter` `script` WRITER FILE) on the books.
  void Write(const std::string& interpreter, const std::string& script, const std::string& writer,
             const std::string& file, const std::vector<B>& books) {
    RunOptions options;
    options.timeout_seconds = 120;
    const RunResult r = RunProgram(interpreter.c_str(), {script, writer, dir_.File(file)},
                                   dir_.path(), Rows(books), options);
    ASSERT_TRUE(r.exited) << writer << " did not end";
    ASSERT_EQ(r.exit_status, 0) << writer << ": " << r.errors;
  }

  // Imports `file` with --replace into a list that held other books and
  // expects `books` byte for byte, with no word on standard error but the
  // closing line.
  void ExpectBooks(const std::string& file, const std::vector<B>& books) {
    const std::string data = file + ".dat";
    WriteFile(dir_.File(data), File(Numbered(3)));
    const RunResult run = RunCsv(dir_.path(), {"import", "--replace", "-f", data, file});
    EXPECT_EQ(run.exit_status, 0) << file << ":\n" << run.errors;
    EXPECT_EQ(run.errors.find("note"), std::string::npos) << run.errors;
    EXPECT_SAME_BYTES(ReadFile(dir_.File(data)), File(books)) << file;
  }

  TempDir dir_;
};

const char kProducers[] = FOLIOSET_PRODUCERS_DIR;

TEST_F(WorkbookProducersTest, PythonWritersEachWayGiveTheBooksExactly) {
  const std::string python = "/usr/bin/python3";  // Debian's, whose packages these are
  struct stat st;
  if (::stat(python.c_str(), &st) != 0)
    GTEST_SKIP() << "no /usr/bin/python3: apt-get install python3";
  const std::string script = std::string(kProducers) + "/write.py";
  struct Case {
    const char* writer;
    const char* module;
    const char* package;
  } cases[] = {
      // Every text inline in the sheet.
      {"openpyxl", "openpyxl", "python3-openpyxl"},
      {"openpyxl-write-only", "openpyxl", "python3-openpyxl"},
      // Shared texts; and inline ones, as it writes them to save memory.
      {"xlsxwriter", "xlsxwriter", "python3-xlsxwriter"},
      {"xlsxwriter-constant-memory", "xlsxwriter", "python3-xlsxwriter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const RunResult has =
        RunProgram(python.c_str(), {"-c", std::string("import ") + c.module}, dir_.path(), "");
    if (has.exit_status != 0) {
      std::printf("skipped %s: apt-get install %s\n", c.writer, c.package);
      continue;
    }
    const std::string file = std::string(c.writer) + ".xlsx";
    ASSERT_NO_FATAL_FAILURE(Write(python, script, c.writer, file, HardBooks()));
    ExpectBooks(file, HardBooks());
  }
}

// pandas makes a formula of a text that begins with =, as its writers do:
// with openpyxl one without a saved value, which is refused at its cell;
// with XlsxWriter one saved as 0, which is taken with a note saying so.
// With openpyxl, the text #N/A becomes that error, named at its cell. The
// other texts come whole.
TEST_F(WorkbookProducersTest, PandasGivesTheBooksAndNamesTheFormulaItMade) {
  const std::string python = "/usr/bin/python3";
  const RunResult has = RunProgram(python.c_str(), {"-c", "import pandas"}, dir_.path(), "");
  if (has.exit_status != 0)
    GTEST_SKIP() << "no pandas for /usr/bin/python3: apt-get install python3-pandas";
  const std::string script = std::string(kProducers) + "/write.py";
  std::vector<B> books = HardBooks();
  ASSERT_NO_FATAL_FAILURE(Write(python, script, "pandas-openpyxl", "po.xlsx", books));
  ASSERT_NO_FATAL_FAILURE(Write(python, script, "pandas-xlsxwriter", "px.xlsx", books));
  WriteFile(dir_.File("p.dat"), File(Numbered(3)));
  RunResult run = RunCsv(dir_.path(), {"import", "--replace", "-f", "p.dat", "po.xlsx"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "folioset-csv: po.xlsx:Books!C2: publisher: a formula whose saved value could not be "
            "read; type the value\n"
            "folioset-csv: po.xlsx:Books!C5: publisher: an error cell (#N/A)\n"
            "folioset-csv: 2 errors in po.xlsx; nothing imported, p.dat is unchanged\n");
  run = RunCsv(dir_.path(), {"import", "--replace", "-f", "p.dat", "px.xlsx"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_NE(run.errors.find("px.xlsx:Books!C2: publisher: a formula; its saved value 0 is taken"),
            std::string::npos)
      << run.errors;
  books[0].publisher = "0";
  EXPECT_SAME_BYTES(ReadFile(dir_.File("p.dat")), File(books));

  books = HardBooks();
  books[0].publisher = "Anon";
  books[3].publisher = "N/A";
  ASSERT_NO_FATAL_FAILURE(Write(python, script, "pandas-openpyxl", "plain.xlsx", books));
  ExpectBooks("plain.xlsx", books);
}

TEST_F(WorkbookProducersTest, SheetJsAndExceljsGiveTheBooksExactly) {
  const std::string node = OnPath("node");
  if (node.empty()) GTEST_SKIP() << "no node on PATH: apt-get install nodejs";
  const std::string modules = std::string(kProducers) + "/node_modules";
  struct stat st;
  if (::stat((modules + "/xlsx").c_str(), &st) != 0 ||
      ::stat((modules + "/exceljs").c_str(), &st) != 0) {
    GTEST_SKIP() << "SheetJS and exceljs are not installed: npm ci --prefix " << kProducers;
  }
  const std::string script = std::string(kProducers) + "/write.js";
  // SheetJS's XLSX.writeFile keeps texts as formula-less string results
  // (t="str"), exceljs's streaming writer as inline texts.
  for (const char* writer : {"sheetjs", "exceljs", "exceljs-stream"}) {
    SCOPED_TRACE(writer);
    const std::string file = std::string(writer) + ".xlsx";
    ASSERT_NO_FATAL_FAILURE(Write(node, script, writer, file, HardBooks()));
    ExpectBooks(file, HardBooks());
  }
  ASSERT_NO_FATAL_FAILURE(Write(node, script, "sheetjs-ods", "sheetjs.ods", HardBooks()));
  ExpectBooks("sheetjs.ods", HardBooks());
}

// Gnumeric opens the list's own export and saves it as .xlsx (texts inline)
// and as .ods (with its named ranges and repeated cells).
TEST_F(WorkbookProducersTest, GnumericSavingTheExportGivesTheBooksExactly) {
  const std::string ssconvert = OnPath("ssconvert");
  if (ssconvert.empty()) GTEST_SKIP() << "no ssconvert on PATH: apt-get install gnumeric";
  WriteFile(dir_.File("list.dat"), File(HardBooks()));
  const RunResult run = RunCsv(dir_.path(), {"export", "-f", "list.dat", "-o", "list.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  RunOptions options;
  options.timeout_seconds = 300;
  const std::string home = dir_.path();
  options.before_exec = [home] { ::setenv("HOME", home.c_str(), 1); };
  for (const char* type : {"xlsx", "ods"}) {
    SCOPED_TRACE(type);
    const std::string out = std::string("gnumeric.") + type;
    const RunResult r = RunProgram(ssconvert.c_str(), {dir_.File("list.xlsx"), dir_.File(out)},
                                   dir_.path(), "", options);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    ExpectBooks(out, HardBooks());
  }

  // An error value, which Gnumeric marks in an .ods in its own way, is
  // named at its cell.
  const std::string python = "/usr/bin/python3";
  if (RunProgram(python.c_str(), {"-c", "import openpyxl"}, dir_.path(), "").exit_status != 0) {
    std::printf("skipped the error value: apt-get install python3-openpyxl\n");
    return;
  }
  const RunResult made =
      RunProgram(python.c_str(),
                 {"-c",
                  "import openpyxl\nb = openpyxl.Workbook()\ns = b.active\ns.title = 'Books'\n"
                  "s.append(['title', 'author'])\ns.append(['A', '#N/A'])\nb.save('error.xlsx')\n"},
                 dir_.path(), "");
  ASSERT_EQ(made.exit_status, 0) << made.errors;
  const RunResult r =
      RunProgram(ssconvert.c_str(), {dir_.File("error.xlsx"), dir_.File("error.ods")}, dir_.path(),
                 "", options);
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  WriteFile(dir_.File("e.dat"), File(Numbered(1)));
  const RunResult read = RunCsv(dir_.path(), {"import", "-f", "e.dat", "error.ods"});
  EXPECT_EQ(read.exit_status, 1);
  EXPECT_NE(read.errors.find("error.ods:Books!B2: author: an error cell (#N/A)"), std::string::npos)
      << read.errors;
}

// LibreOffice opens the list's own export and saves it as .xlsx and .ods.
TEST_F(WorkbookProducersTest, LibreOfficeSavingTheExportGivesTheBooksExactly) {
  const std::string soffice = OnPath("soffice");
  if (soffice.empty()) {
    GTEST_SKIP() << "no soffice on PATH: apt-get install libreoffice-calc-nogui";
  }
  WriteFile(dir_.File("list.dat"), File(HardBooks()));
  const RunResult run = RunCsv(dir_.path(), {"export", "-f", "list.dat", "-o", "list.xlsx"});
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  RunOptions options;
  options.timeout_seconds = 300;
  const std::string home = dir_.path();
  options.before_exec = [home] { ::setenv("HOME", home.c_str(), 1); };
  ASSERT_EQ(::mkdir(dir_.File("lo").c_str(), 0700), 0);
  for (const char* filter : {"xlsx:Calc MS Excel 2007 XML", "ods"}) {
    SCOPED_TRACE(filter);
    const RunResult r = RunProgram(
        soffice.c_str(),
        {"-env:UserInstallation=file://" + dir_.File("profile"), "--headless", "--norestore",
         "--convert-to", filter, "--outdir", dir_.File("lo"), dir_.File("list.xlsx")},
        dir_.path(), "", options);
    ASSERT_EQ(r.exit_status, 0) << r.errors;
  }
  ExpectBooks("lo/list.xlsx", HardBooks());
  ExpectBooks("lo/list.ods", HardBooks());
}

}  // namespace
}  // namespace folioset::testing
