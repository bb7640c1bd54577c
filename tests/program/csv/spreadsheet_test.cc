// The round trip users make with a real spreadsheet: export --excel, open
// the CSV in LibreOffice Calc, keep it as .xlsx and as .ods, save it as CSV
// again (UTF-8, comma), import --excel --replace. LibreOffice runs headless;
// where it is not installed the test says so and skips.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// `name` found on PATH, or "".
std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool HasFormula(const std::string& sheet_xml) {
  return sheet_xml.find("<f>") != std::string::npos || sheet_xml.find("<f ") != std::string::npos;
}

// Books a spreadsheet may meet: each start that would run as a formula but
// TAB (below), a text that starts with the mark itself, quotes, commas, CRs
// (first, inside, last), spaces around, UTF-8 of every length, full-length
// texts (a mark must not push them over), the smallest and largest numbers.
std::vector<B> HostileBooks() {
  return {
      {1, "=1+2", "+1", "-1", "@SUM(A1)", 0, 0, 0},
      {2, "'quoted", "''", "'", "=HYPERLINK(\"http://x\",\"y\")", 4294967295u, 4294967295u,
       4294967295u},
      {3, "\rCR first", "a\rb", "trail\r", "Say \"hi\", twice", 1937, 1, 310},
      {4, " spaces around ", "a,b", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87",
       "\xf0\x9f\x98\x80 \xe2\x82\xac", 2024, 2, 5},
      {5, "=" + std::string(198, 'T'), std::string(49, 'x') + Times(33, "\xef\xbc\xa1") + "z",
       "'" + std::string(118, 'P'), "-" + std::string(118, 'G'), 1, 4294967295u, 0},
  };
}

// A TAB comes back from .xlsx, but .ods drops control bytes, as no CSV can
// prevent; so these go through .xlsx alone.
std::vector<B> TabBooks() { return {{1, "\tTab first", "in\tside", "\t", "x\t", 1, 2, 3}}; }

class SpreadsheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    soffice_ = OnPath("soffice");
    if (soffice_.empty()) {
      GTEST_SKIP() << "soffice (LibreOffice) is not installed, so no spreadsheet can be tried: "
                      "apt-get install libreoffice-calc-nogui";
    }
  }

  // Runs soffice headless in the scratch directory with a profile of its
  // own there, so that it neither meets another instance nor needs a home.
  void Soffice(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-env:UserInstallation=file://" + dir_.File("profile"),
                                    "--headless", "--norestore"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    const std::string home = dir_.path();
    options.before_exec = [home] { ::setenv("HOME", home.c_str(), 1); };
    // Its first start builds the profile; a loaded machine makes it slow.
    options.timeout_seconds = 600;
    const RunResult r = RunProgram(soffice_.c_str(), all, dir_.path(), "", options);
    ASSERT_TRUE(r.exited) << "soffice did not end: " << r.errors;
    ASSERT_EQ(r.exit_status, 0) << r.output << r.errors;
  }

  // The CSVs `names` opened the way a user opens them (UTF-8, comma,
  // formulas evaluated: what --excel has to guard against) and saved as .xlsx.
  void CsvToXlsx(const std::vector<std::string>& names) {
    std::vector<std::string> args = {
        "--infilter=CSV:44,34,76,1,,0,false,false,false,false,false,0,true", "--convert-to", "xlsx",
        "--outdir", dir_.path()};
    for (const std::string& name : names) args.push_back(dir_.File(name));
    Soffice(args);
  }

  // Saves `files` as CSV the way a user saves one (UTF-8, comma, double
  // quotes, cells as shown) in the folder `out`.
  void ToCsv(const std::string& out, const std::vector<std::string>& files) {
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    std::vector<std::string> args = {
        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", "--outdir",
        out};
    for (const std::string& file : files) args.push_back(dir_.File(file));
    Soffice(args);
  }

  // The books of `books` exported with `how` ({"export", "--excel"}) to `csv`.
  void Export(const std::vector<B>& books, const std::vector<std::string>& how,
              const std::string& csv) {
    const std::string data = csv + ".dat";
    WriteFile(dir_.File(data), File(books));
    std::vector<std::string> args = how;
    args.insert(args.end(), {"-f", data});
    const RunResult run = RunCsv(dir_.path(), args, "", dir_.File(csv));
    ASSERT_EQ(run.exit_status, 0) << run.errors;
  }

  // Imports `csv` with --excel --replace into a list that held other books,
  // and expects the data file of `books` byte for byte.
  void ExpectImportGives(const std::string& csv, const std::vector<B>& books) {
    ASSERT_TRUE(Exists(csv)) << csv;
    const std::string data = csv + ".dat";
    WriteFile(data, File(Numbered(3)));
    const RunResult run = RunCsv(dir_.path(), {"import", "--excel", "--replace", "-f", data, csv});
    EXPECT_EQ(run.exit_status, 0) << csv << ":\n" << run.errors;
    EXPECT_SAME_BYTES(ReadFile(data), File(books)) << csv;
  }

  // The sheet XML of an .xlsx, or "" after skipping where unzip is missing.
  std::string SheetXml(const std::string& xlsx) {
    const std::string unzip = OnPath("unzip");
    if (unzip.empty()) return "";
    const RunResult r =
        RunProgram(unzip.c_str(), {"-p", xlsx, "xl/worksheets/sheet1.xml"}, dir_.path(), "");
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_NE(r.output.find("<sheetData>"), std::string::npos) << r.output;
    return r.output;
  }

  TempDir dir_;
  std::string soffice_;
};

TEST_F(SpreadsheetTest, ExcelExportComesBackFromXlsxAndOdsByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Export(HostileBooks(), {"export", "--excel"}, "books.csv"));
  ASSERT_NO_FATAL_FAILURE(Export(TabBooks(), {"export", "--excel"}, "tab.csv"));
  // The plain export, to show that the check for formulas below can see one.
  ASSERT_NO_FATAL_FAILURE(Export(HostileBooks(), {"export"}, "plain.csv"));
  // Each stage starts LibreOffice once, for all the files it takes.
  ASSERT_NO_FATAL_FAILURE(CsvToXlsx({"books.csv", "tab.csv", "plain.csv"}));
  ASSERT_NO_FATAL_FAILURE(
      Soffice({"--convert-to", "ods", "--outdir", dir_.path(), dir_.File("books.xlsx")}));
  ASSERT_NO_FATAL_FAILURE(ToCsv(dir_.File("from-xlsx"), {"books.xlsx", "tab.xlsx"}));
  ASSERT_NO_FATAL_FAILURE(ToCsv(dir_.File("from-ods"), {"books.ods"}));

  ExpectImportGives(dir_.File("from-xlsx/books.csv"), HostileBooks());
  ExpectImportGives(dir_.File("from-xlsx/tab.csv"), TabBooks());
  ExpectImportGives(dir_.File("from-ods/books.csv"), HostileBooks());

  const std::string sheet = SheetXml(dir_.File("books.xlsx"));
  if (sheet.empty()) GTEST_SKIP() << "unzip is not installed, so the .xlsx could not be read";
  EXPECT_FALSE(HasFormula(sheet)) << "a cell holds a formula:\n" << sheet;
  EXPECT_FALSE(HasFormula(SheetXml(dir_.File("tab.xlsx"))));
  // The plain export does run texts as formulas: that is why --excel exists.
  EXPECT_TRUE(HasFormula(SheetXml(dir_.File("plain.xlsx"))));
}

}  // namespace
}  // namespace folioset::testing
