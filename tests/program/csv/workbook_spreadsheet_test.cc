// Workbooks through a real LibreOffice: the loop users make (export .xlsx,
// open it, save it as .xlsx and as .ods, import it back), and sheets typed
// by hand (here as flat XML) that LibreOffice saves as .xlsx and .ods, read
// for their errors and notes. LibreOffice runs headless; where it, or the
// workbook libraries, are missing the tests say so and skip.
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

std::string OnPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon - start);
    const std::string file = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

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

#ifdef FOLIOSET_WORKBOOKS
constexpr bool kWorkbooks = true;
#else
constexpr bool kWorkbooks = false;
#endif

class WorkbookSpreadsheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kWorkbooks) {
      GTEST_SKIP() << "folioset-csv was built without libxlsxwriter or liborcus, so it "
                      "handles no workbooks: apt-get install libxlsxwriter-dev liborcus-dev";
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

}  // namespace
}  // namespace folioset::testing
