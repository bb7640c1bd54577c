// The exports of other book apps, brought in with --from as users bring
// them, and a list sent out in the shape those apps read. The samples in
// apps/ are written by apps/make_samples.py, which works out beside each the
// books it must give and the notes it must say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

std::string Sample(const std::string& name) {
  return ReadFile(std::string(FOLIOSET_APP_SAMPLES) + "/" + name);
}

std::string Base(const std::string& file) { return file.substr(0, file.rfind('.')); }

struct Shape {
  const char* app;
  const char* file;
};

// One sample for every shape of every app.
constexpr Shape kShapes[] = {
    {"goodreads", "goodreads.csv"},
    {"goodreads", "goodreads_2019.csv"},
    {"storygraph", "storygraph.csv"},
    {"librarything", "librarything.tsv"},
    {"librarything", "librarything_2014.csv"},
    {"calibre", "calibre.csv"},
    {"bookwyrm", "bookwyrm.csv"},
    {"libib", "libib.csv"},
    {"bookcatalogue", "bookcatalogue.csv"},
    {"openlibrary", "openlibrary.csv"},
    {"zotero", "zotero.csv"},
};

// Everything but the closing line.
std::string Notes(const std::string& errors) {
  const std::size_t last = errors.rfind('\n', errors.size() - 2);
  return last == std::string::npos ? "" : errors.substr(0, last + 1);
}

// Each sample comes in whole: every book, each value that had to change
// named at its line and column, the closing line counting them; a dry run
// says the same and leaves no file.
TEST(AppExportTest, EverySampleComesInWholeWithEachChangeSaid) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.file);
    TempDir dir;
    WriteFile(dir.File(s.file), Sample(s.file));
    const std::string notes = Sample(Base(s.file) + ".notes");

    const RunResult dry = RunCsv(dir.path(), {"import", "--dry-run", "--from", s.app, s.file});
    EXPECT_EQ(dry.exit_status, 0) << dry.errors;
    EXPECT_EQ(Notes(dry.errors), Notes(notes));
    EXPECT_NE(dry.errors.find("\nfolioset-csv: dry run: "), std::string::npos) << dry.errors;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{s.file});

    const RunResult run = RunCsv(dir.path(), {"import", "--from", s.app, s.file});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, notes);
    const RunResult out = RunCsv(dir.path(), {"export"});
    EXPECT_SAME_BYTES(out.output, Sample(Base(s.file) + ".books.csv"));
  }
}

TEST(AppExportTest, GoodreadsOptionIsFromGoodreads) {
  TempDir dir;
  WriteFile(dir.File("goodreads.csv"), Sample("goodreads.csv"));
  const RunResult run = RunCsv(dir.path(), {"import", "--goodreads", "goodreads.csv"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, Sample("goodreads.notes"));
  EXPECT_SAME_BYTES(RunCsv(dir.path(), {"export"}).output, Sample("goodreads.books.csv"));
}

// A newer export of the same list brings only the books added since: the
// same values are changed the same way each time.
TEST(AppExportTest, ANewerExportAddsOnlyTheNewBooks) {
  TempDir dir;
  const std::string sample = Sample("zotero.csv");
  WriteFile(dir.File("zotero.csv"), sample);
  ASSERT_EQ(RunCsv(dir.path(), {"import", "--from", "zotero", "zotero.csv"}).exit_status, 0);
  WriteFile(dir.File("zotero.csv"), sample +
                                        "\n\"K9\",\"book\",\"2024\",\"Doe, Jane\",\"New Book\"" +
                                        std::string(82, ',') + "\n");
  const RunResult run =
      RunCsv(dir.path(), {"import", "--only-new", "--from", "zotero", "zotero.csv"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_TRUE(run.errors.find("folioset-csv: added 1 book from zotero.csv (20 already in "
                              "FOLIOSET.dat skipped), 4 values changed as noted; FOLIOSET.dat "
                              "now holds 21 books\n") != std::string::npos)
      << run.errors;
  EXPECT_NE(RunCsv(dir.path(), {"export"}).output.find("\n21,New Book,Jane Doe,,,2024,0,0\n"),
            std::string::npos);
}

// A list that is not the app's export is refused with the app's name and
// what its header lacks, whichever app was named.
TEST(AppExportTest, AFileThatIsNotTheAppsExportIsRefusedNamingTheApp) {
  const struct {
    const char* app;
    const char* error;
  } cases[] = {
      {"goodreads", "not a Goodreads export: the header has no column \"Title\""},
      {"storygraph", "not a StoryGraph export: the header has no column \"Title\""},
      {"librarything",
       "not a LibraryThing export: the header has no tab between its names (as in its "
       "tab-separated export), and no column \"'TITLE'\" (as in its 2014 CSV export)"},
      {"calibre", "not a calibre export: the header has no column \"title\""},
      {"bookwyrm", "not a BookWyrm export: the header has no column \"title\""},
      {"libib", "not a Libib export: the header has no column \"title\""},
      {"bookcatalogue", "not a Book Catalogue export: the header has no column \"title\""},
      {"openlibrary", "not an Open Library export: the header has no column \"Title\""},
      {"zotero", "not a Zotero export: the header has no column \"Title\""},
  };
  TempDir dir;
  const std::string before = File({{1, "Kept", "", "", ""}});
  for (const auto& c : cases) {
    WriteFile(dir.File("FOLIOSET.dat"), before);
    const RunResult run =
        RunCsv(dir.path(), {"import", "--from", c.app}, "Name,Writer\nDune,Frank Herbert\n");
    EXPECT_EQ(run.exit_status, 1) << c.app;
    EXPECT_EQ(run.errors, std::string("folioset-csv: <stdin>:1:1: header: ") + c.error +
                              "\nfolioset-csv: 1 error in <stdin>; nothing imported, "
                              "FOLIOSET.dat is unchanged\n");
    EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), before);
  }
}

// A title that no field can hold whole is never a refusal under --from, but
// an empty one still is: every book needs a title.
TEST(AppExportTest, AnEmptyTitleIsStillRefused) {
  TempDir dir;
  const RunResult run = RunCsv(dir.path(), {"import", "--from", "storygraph"},
                               "Title,Authors\nDune,Frank Herbert\n,Nobody\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.errors.find("<stdin>:3:1: title: empty; every book needs a title\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

// A sheet is read by the app's columns too: Book Catalogue's title,
// publisher, genre and pages are named as this program names them, its
// authors and dates not, so a workbook of the list gives back those four.
TEST(AppExportTest, AWorkbookIsReadByTheAppsColumns) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"),
            File({{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412},
                  {2, "Emma", "Jane Austen", "", "Novel", 1815, 0, 474}}));
  const RunResult out = RunCsv(dir.path(), {"export", "-o", "books.xlsx"});
  if (out.exit_status != 0 && out.errors.find("without libxlsxwriter") != std::string::npos) {
    GTEST_SKIP() << "this folioset-csv writes no workbook: " << out.errors;
  }
  ASSERT_EQ(out.exit_status, 0) << out.errors;
  const RunResult run = RunCsv(
      dir.path(), {"import", "--from", "bookcatalogue", "--replace", "-f", "b.dat", "books.xlsx"});
  if (run.errors.find("without liborcus") != std::string::npos) {
    GTEST_SKIP() << "this folioset-csv reads no workbook: " << run.errors;
  }
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(dir.File("b.dat")), File({{1, "Dune", "", "Chilton", "SF", 0, 0, 412},
                                                       {2, "Emma", "", "", "Novel", 0, 0, 474}}));
}

// An app's list saved as a workbook (here by openpyxl, as a script would)
// is read as leniently as its CSV, each change said at its cell.
TEST(AppExportTest, AnAppsSheetIsReadLikeItsCsv) {
  TempDir dir;
  const char* python = "/usr/bin/python3";  // Debian's, whose package openpyxl is
  if (RunProgram(python, {"-c", "import openpyxl"}, dir.path(), "").exit_status != 0) {
    GTEST_SKIP() << "no openpyxl for /usr/bin/python3: apt-get install python3-openpyxl";
  }
  const RunResult wrote = RunProgram(
      python,
      {"-c",
       "import sys, openpyxl\n"
       "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Books'\n"
       "ws.append(['Title', 'Author', 'Additional Authors', 'Publisher', 'Number of Pages',"
       " 'Year Published'])\n"
       "ws.append(['x' * 198 + '\\u00e9' + 'y' * 22, 'Ann Bell', 'Cy Dunn, Ed Fox', 'P',"
       " '528 pages', 2006])\n"
       "ws.append(['Dune', 'Frank Herbert', None, 'Chilton', 412, '-700'])\n"
       "wb.save(sys.argv[1])\n",
       dir.File("books.xlsx")},
      dir.path(), "");
  ASSERT_EQ(wrote.exit_status, 0) << wrote.errors;
  const RunResult run = RunCsv(dir.path(), {"import", "--from", "goodreads", "books.xlsx"});
  if (run.errors.find("reads no workbook") != std::string::npos) {
    GTEST_SKIP() << "this folioset-csv reads no workbook: " << run.errors;
  }
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors,
            "folioset-csv: books.xlsx:Books!A1: note: a Goodreads export has no genre, edition; "
            "books get empty text or 0 there\n"
            "folioset-csv: books.xlsx:Books!A2: title: cut to 198 of its 222 bytes (it can hold "
            "199)\n"
            "folioset-csv: books.xlsx:Books!F3: copyright: \"-700\" is a year before the common "
            "era, which has no number here; kept 0 (unknown)\n"
            "folioset-csv: added 2 books from books.xlsx, 2 values changed as noted; "
            "FOLIOSET.dat now holds 2 books\n");
  EXPECT_SAME_BYTES(
      ReadFile(dir.File("FOLIOSET.dat")),
      File({{1, std::string(198, 'x'), "Ann Bell, Cy Dunn, Ed Fox", "P", "", 2006, 0, 528},
            {2, "Dune", "Frank Herbert", "Chilton", "", 0, 0, 412}}));
}

// ---- Out, in the shape other apps read ------------------------------------------

TEST(AppExportTest, GoodreadsExportReadsBackAsTheSameBooks) {
  TempDir dir;
  // Every sample's books but those with a genre or an edition, which the
  // shape has no column for, and texts that need quoting or keep spaces.
  for (const char* file : {"storygraph.csv", "openlibrary.csv", "libib.csv", "bookwyrm.csv"}) {
    WriteFile(dir.File(file), Sample(file));
    const std::string app = Base(file);
    ASSERT_EQ(RunCsv(dir.path(), {"import", "--from", app, file}).exit_status, 0) << file;
  }
  WriteFile(dir.File("more.csv"),
            "title,author,publisher,pages,copyright\n"
            "\" lead\",\" lead\",\"trail \",4294967295,4294967295\n"
            "\"Say \"\"hi\"\", twice\",\"A,B\",\"a\rb\",1,1\n"
            "=1+2,\"A, , B\",@x,0,0\n"
            "Three,\"Ann Bell, Cy Dunn, Ed Fox\",,,\n");
  ASSERT_EQ(RunCsv(dir.path(), {"import", "more.csv"}).exit_status, 0);
  const std::string data = ReadFile(dir.File("FOLIOSET.dat"));

  const RunResult out = RunCsv(dir.path(), {"export", "--to", "goodreads", "-o", "gr.csv"});
  EXPECT_EQ(out.exit_status, 0) << out.errors;
  EXPECT_EQ(out.errors, "");
  const std::string csv = ReadFile(dir.File("gr.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
            "Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,Average "
            "Rating,Publisher,Binding,Number of Pages,Year Published,Original Publication Year,"
            "Date Read,Date Added,Bookshelves,Bookshelves with positions,Exclusive Shelf,My "
            "Review,Spoiler,Private Notes,Read Count,Owned Copies\n");
  // The first author in Author, the others in Additional Authors, as
  // Goodreads writes them; numbers unknown are empty.
  EXPECT_NE(csv.find("\n,Three,Ann Bell,,\"Cy Dunn, Ed Fox\",,,,,,,,,,,,,,,,,,,\n"),
            std::string::npos)
      << csv;

  TempDir back;
  WriteFile(back.File("gr.csv"), csv);
  const RunResult in = RunCsv(back.path(), {"import", "--from", "goodreads", "gr.csv"});
  EXPECT_EQ(in.exit_status, 0) << in.errors;
  EXPECT_EQ(in.errors.find(": title: "), std::string::npos) << in.errors;
  EXPECT_EQ(in.errors.find("changed"), std::string::npos) << in.errors;
  EXPECT_SAME_BYTES(ReadFile(back.File("FOLIOSET.dat")), data);
}

TEST(AppExportTest, GoodreadsExportSaysWhatItCannotCarry) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"),
            File({{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412},
                  {2, "Emma", "Jane Austen", "", "", 1815, 0, 474},
                  {3, "K&R", "", "", "", 0, 2, 0}}));
  const RunResult run = RunCsv(dir.path(), {"export", "--to", "goodreads"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors,
            "folioset-csv: FOLIOSET.dat: 2 books with a genre or an edition, which a Goodreads "
            "export has no column for; they go out without them\n");
  EXPECT_NE(run.output.find("\n,Dune,Frank Herbert,,,,,,,Chilton,,412,1965,,,,,,,,,,,\n"),
            std::string::npos)
      << run.output;
}

// ---- Other separators, and columns of any name ---------------------------------------

TEST(AppExportTest, TabAndOtherSeparators) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::vector<B> books;
  } cases[] = {
      // Tab-separated text has no quoting: a quote is text.
      {{"--tab"},
       "title\tauthor\tpages\n\"Say\" \"hi\", twice\tA, B\t12\n",
       {{1, "\"Say\" \"hi\", twice", "A, B", "", "", 0, 0, 12}}},
      {{"--separator", "tab"}, "title\tpages\nA\t1\n", {{1, "A", "", "", "", 0, 0, 1}}},
      // Any other byte keeps CSV's quotes.
      {{"--separator", ";"},
       "title;author\n\"a;b\";\"Q \"\"q\"\"\"\nc,d;e\n",
       {{1, "a;b", "Q \"q\"", "", ""}, {2, "c,d", "e", "", ""}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunCsv(dir.path(), args, c.input);
    EXPECT_EQ(run.exit_status, 0) << c.args[0] << run.errors;
    EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(c.books)) << c.args[0];
  }
}

TEST(AppExportTest, ColumnsNameHeadersWithCommasAndQuotes) {
  TempDir dir;
  const RunResult run =
      RunCsv(dir.path(),
             {"import", "--columns",
              "title='TITLE',author='AUTHOR (first, last)',publisher=\"say \"\"x\"\", y\""},
             "'TITLE',\"'AUTHOR (first, last)'\",\"say \"\"x\"\", y\"\nDune,Frank Herbert,Ace\n");
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                    File({{1, "Dune", "Frank Herbert", "Ace", ""}}));
}

TEST(AppExportTest, HelpListsEveryApp) {
  TempDir dir;
  const std::string help = RunCsv(dir.path(), {"--help"}).output;
  for (const Shape& s : kShapes) {
    EXPECT_NE(help.find(std::string("\n                       ") + s.app + " "), std::string::npos)
        << s.app;
  }
}

TEST(AppExportTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"import", "--from", "kindle"},
       "folioset-csv: --from: no app named 'kindle' (apps: goodreads, storygraph, librarything, "
       "calibre, bookwyrm, libib, bookcatalogue, openlibrary, zotero)"},
      {{"import", "--from", "calibre", "--from", "zotero"}, "folioset-csv: --from names one app"},
      {{"import", "--from", "calibre", "--columns", "title=T"},
       "folioset-csv: --columns and --from cannot be used together: --from takes the app's "
       "columns"},
      {{"import", "--from", "librarything", "--tab"},
       "folioset-csv: --from knows how its app separates fields; give no --tab or --separator"},
      {{"import", "--separator", "ab"},
       "folioset-csv: --separator: one byte, not a quote or a line end, or 'tab'"},
      {{"import", "--separator", "\""},
       "folioset-csv: --separator: one byte, not a quote or a line end, or 'tab'"},
      {{"import", "--columns", "author=\"x"},
       "folioset-csv: --columns: the quote of \"\\\"x\" is never closed"},
      {{"export", "--to", "storygraph"}, "folioset-csv: --to: the shape written is goodreads"},
      {{"export", "--to", "goodreads", "--xlsx"},
       "folioset-csv: --to goodreads writes CSV; it takes no --excel or workbook"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult run = RunCsv(dir.path(), c.args, "title\nA\n");
    EXPECT_EQ(run.exit_status, 2) << c.first_line;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.first_line);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace folioset::testing
