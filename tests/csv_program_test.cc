// folioset-csv as users meet it: the real binary, its arguments, standard
// input, standard output, standard error and the data file it leaves.
#include "csv_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// The columns in export order with a plain line feed; it is also the whole output expected for an
// empty list.
constexpr char kHeader[] = "number,title,author,publisher,genre,copyright,edition,pages\n";

// Books with text that needs quoting, as the program would have saved them.
std::vector<B> Tricky() {
  // Book 2 covers quotes, a comma, outer spaces, a bare carriage return, and the numeric limits 0
  // and 4294967295. Book 3 has texts a spreadsheet could take for formulas, and UTF-8 beyond
  // ASCII.
  return {{1, "The Hobbit", "J. R. R. Tolkien", "Allen & Unwin", "Fantasy", 1937, 1, 310},
          {2, "Say \"hi\", twice", " lead", "trail ", "a\rb", 0, 4294967295u, 0},
          {3, "=1+2", "-", "@x", "\xc3\xa9t\xc3\xa9", 2001, 2, 5}};
}

// Written out by hand so that the quoting rules are visible: inner quotes are doubled, and outer
// spaces or a carriage return also force quotes, while =1+2 stays bare.
std::string TrickyCsv() {
  return std::string(kHeader) +
         "1,The Hobbit,J. R. R. Tolkien,Allen & Unwin,Fantasy,1937,1,310\n"
         "2,\"Say \"\"hi\"\", twice\",\" lead\",\"trail \",\"a\rb\",0,4294967295,0\n"
         "3,=1+2,-,@x,\xc3\xa9t\xc3\xa9,2001,2,5\n";
}

class CsvProgramTest : public ::testing::Test {
 protected:
  // The tests run the program inside dir_, where it uses this file name unless -f names another.
  std::string data() const { return dir_.File("FOLIOSET.dat"); }
  TempDir dir_;
};

TEST_F(CsvProgramTest, ExportWritesEveryBookAsCsv) {
  WriteFile(data(), File(Tricky()));
  const CsvRun run = RunCsv(dir_.path(), {"export"});
  EXPECT_EQ(run.status, 0);
  EXPECT_SAME_BYTES(run.out, TrickyCsv());
  EXPECT_EQ(run.err, "");

  const CsvRun excel = RunCsv(dir_.path(), {"export", "--excel"});
  EXPECT_EQ(excel.status, 0);
  // The Excel form differs in three ways: a UTF-8 byte order mark in front, CRLF line ends, and an
  // apostrophe before texts starting with =, - or @. The bare carriage return inside book 2 must
  // stay as it is.
  EXPECT_EQ(excel.out,
            "\xEF\xBB\xBFnumber,title,author,publisher,genre,copyright,edition,pages\r\n"
            "1,The Hobbit,J. R. R. Tolkien,Allen & Unwin,Fantasy,1937,1,310\r\n"
            "2,\"Say \"\"hi\"\", twice\",\" lead\",\"trail \",\"a\rb\",0,4294967295,0\r\n"
            "3,'=1+2,'-,'@x,\xc3\xa9t\xc3\xa9,2001,2,5\r\n");
}

// A missing data file counts as an empty list, not an error: the status is 0 and the note goes to
// standard error, so the output remains valid CSV.
TEST_F(CsvProgramTest, ExportOfNoFileIsTheHeaderWithANote) {
  const CsvRun run = RunCsv(dir_.path(), {"export", "-f", "books.dat"});
  EXPECT_EQ(run.status, 0);
  EXPECT_SAME_BYTES(run.out, kHeader);
  EXPECT_EQ(run.err, "folioset-csv: books.dat: not on disk, so the list is empty\n");
}

TEST_F(CsvProgramTest, ExportRefusesWhatTheProgramRefusesAndWritesNothing) {
  // In order: no bytes for the four-byte count, a count of 1 with no record after it, a count one
  // above the 5000 that the round trip below loads, and the largest 32-bit count, which would be
  // -1 if taken as signed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Error reading count."},
      {Le32(1), "Error reading FOLIOSET data."},
      {Le32(5001), "Invalid count in FOLIOSET file."},
      {Le32(0xFFFFFFFFu), "Invalid count in FOLIOSET file."},
  };
  for (const auto& [bytes, message] : cases) {
    WriteFile(data(), bytes);
    const CsvRun run = RunCsv(dir_.path(), {"export"});
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_SAME_BYTES(run.out, "") << message;
    EXPECT_NE(run.err.find("folioset-csv: FOLIOSET.dat: " + message + "\n"), std::string::npos)
        << run.err;
    // A refused file must also come through the export unchanged.
    EXPECT_SAME_BYTES(ReadFile(data()), bytes);
  }
}

TEST_F(CsvProgramTest, ExportSaysWhenStandardOutputCannotBeWritten) {
  WriteFile(data(), File(Tricky()));
  // Each write to /dev/full fails with ENOSPC, which gives a full disk without needing one.
  const CsvRun run = RunCsv(dir_.path(), {"export"}, "", "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "folioset-csv: standard output: write: No space left on device\n");
}

TEST_F(CsvProgramTest, ImportAppendsAndSaysHowManyBooksThereAreNow) {
  WriteFile(data(), File({Tricky()[0]}));
  ::chmod(data().c_str(), 0640);
  // The columns are a subset in the file's own order, and Emma has empty author and pages cells,
  // which must become empty text and 0.
  WriteFile(dir_.File("in.csv"), "Title,Author,Pages\nDune,Frank Herbert,412\nEmma,,\n");
  const CsvRun run = RunCsv(dir_.path(), {"import", "in.csv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_SAME_BYTES(run.out, "");
  EXPECT_EQ(run.err,
            "folioset-csv: in.csv:1: note: no column for publisher, genre, copyright, edition; "
            "books get empty text or 0 there\n"
            "folioset-csv: added 2 books from in.csv; FOLIOSET.dat now holds 3 books\n");
  // New books go after the existing one and take the next numbers, 2 and 3, as the CSV has no
  // number column.
  EXPECT_SAME_BYTES(ReadFile(data()), File({Tricky()[0],
                                            {2, "Dune", "Frank Herbert", "", "", 0, 0, 412},
                                            {3, "Emma", "", "", ""}}));
  struct stat st;
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The save must keep the 0640 set above, whatever mode a newly created file would get.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The exact listing also proves that no temporary or backup file is left behind.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"FOLIOSET.dat", "in.csv"}));
}

TEST_F(CsvProgramTest, FailingImportLeavesTheFileByteForByte) {
  // Bytes after the texts that a save would make zeros: any save shows.
  const std::string before = Le32(2) + Record(Tricky()[0], 'x') + Record(Tricky()[1], 'y');
  WriteFile(data(), before);
  std::string csv = "title,pages\n";
  for (int i = 0; i < 300; ++i) csv += "Book " + std::to_string(i) + "," + std::to_string(i) + "\n";
  csv += "Last,12x";  // the last line, without its line end
  // No file name and "-" both mean standard input, and --replace must be just as careful as
  // appending.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import"}, {"import", "--replace"}, {"import", "-"}}) {
    const CsvRun run = RunCsv(dir_.path(), args, csv);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "folioset-csv: <stdin>:1: note: no column for author, publisher, genre, copyright, "
              "edition; books get empty text or 0 there\n"
              "folioset-csv: <stdin>:302:6: pages: \"12x\" is not a whole number from 0 to "
              "4294967295\n"
              "folioset-csv: 1 error in <stdin>; nothing imported, FOLIOSET.dat is unchanged\n");
    EXPECT_SAME_BYTES(ReadFile(data()), before);
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"FOLIOSET.dat"});
  }
}

TEST_F(CsvProgramTest, DryRunChecksAndChangesNothing) {
  const std::string before = File(Tricky());
  WriteFile(data(), before);
  // Combined with --replace, the message has to count both sides: 2 books coming in and 3 that
  // would go.
  const CsvRun run = RunCsv(dir_.path(), {"import", "--dry-run", "--replace"}, "title\nA\nB\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "folioset-csv: <stdin>:1: note: no column for author, publisher, genre, copyright, "
            "edition, pages; books get empty text or 0 there\n"
            "folioset-csv: dry run: 2 books from <stdin> would be added in place of the 3 books "
            "it held; FOLIOSET.dat would hold 2 books; nothing changed\n");
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

TEST_F(CsvProgramTest, ReplaceRefusesToOverwriteAFileTheProgramWouldRefuse) {
  // Replacing does not need the old books, yet a file with an unacceptable count may be something
  // else entirely, so it must not be overwritten.
  const std::string before = Le32(5001) + "not a data file";
  WriteFile(data(), before);
  const CsvRun run = RunCsv(dir_.path(), {"import", "--replace"}, "title\nA\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("folioset-csv: FOLIOSET.dat: Invalid count in FOLIOSET file.\n"),
            std::string::npos);
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

TEST_F(CsvProgramTest, ImportSaysWhyNothingCouldBeSaved) {
  // The CSV itself is good here; only the missing parent directory stops the save.
  const CsvRun run =
      RunCsv(dir_.path(), {"import", "-f", dir_.File("no/such/dir/FOLIOSET.dat")}, "title\nA\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FOLIOSET.dat: Cannot open FOLIOSET file.\n"), std::string::npos)
      << run.err;
  // The success message must not appear when the save failed.
  EXPECT_EQ(run.err.find("added"), std::string::npos) << run.err;
}

TEST_F(CsvProgramTest, ImportOfAMissingCsvFileIsRefused) {
  const CsvRun run = RunCsv(dir_.path(), {"import", "nope.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "folioset-csv: nope.csv: open: No such file or directory\n");
  // A failed import must not create an empty data file either.
  EXPECT_FALSE(Exists(data()));
}

TEST_F(CsvProgramTest, RoundTripReproducesTheFileByteForByte) {
  std::vector<B> books = Tricky();
  // Numbered starts at 1, so adding 3 makes these books follow the three tricky ones as 4 to 5000,
  // without a gap or duplicate. The total is the highest count tested as accepted; 5001 is refused
  // above.
  for (const B& b : Numbered(4997)) {  // 5000 books in all
    books.push_back(b);
    books.back().number += 3;
  }
  const std::string file = File(books);
  WriteFile(data(), file);
  const CsvRun out = RunCsv(dir_.path(), {"export"});
  ASSERT_EQ(out.status, 0);

  TempDir other;
  // The target starts with different books, so the final comparison fails if any of them survive
  // the replacement.
  WriteFile(other.File("FOLIOSET.dat"), File(Numbered(7)));
  // The exported text goes in unaltered as standard input. Its header names all the columns, so no
  // note about missing ones is expected.
  const CsvRun in = RunCsv(other.path(), {"import", "--replace"}, out.out);
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.err,
            "folioset-csv: added 5000 books from <stdin> in place of the 7 books it held; "
            "FOLIOSET.dat now holds 5000 books\n");
  EXPECT_SAME_BYTES(ReadFile(other.File("FOLIOSET.dat")), file);
}

TEST_F(CsvProgramTest, ImportsAGoodreadsExport) {
  WriteFile(data(), File({Tricky()[0]}));
  WriteFile(dir_.File("goodreads_library_export.csv"),
            "Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,Average "
            "Rating,Publisher,Binding,Number of Pages,Year Published,Original Publication Year,"
            "Date Read,Date Added,Bookshelves,Bookshelves with positions,Exclusive Shelf,My "
            "Review,Spoiler,Private Notes,Read Count,Owned Copies\r\n"
            "2767052,\"The Hunger Games (The Hunger Games, #1)\",Suzanne Collins,\"Collins, "
            "Suzanne\",,\"=\"\"0439023483\"\"\",\"=\"\"9780439023481\"\"\",4,4.33,Scholastic "
            "Press,Hardcover,374,2008,2008,2021/05/02,2021/04/20,,,read,,,,1,0\r\n"
            "1885,Pride and Prejudice,Jane Austen,\"Austen, Jane\",\"Anna Quindlen\","
            "\"=\"\"0679783261\"\"\",\"=\"\"9780679783268\"\"\",0,4.28,Modern Library,"
            "Paperback,279,2000,1813,,2021/04/20,to-read,to-read (#1),to-read,,,,0,0\r\n");
  const std::string expected =
      File({Tricky()[0],
            {2, "The Hunger Games (The Hunger Games, #1)", "Suzanne Collins", "Scholastic Press",
             "", 2008, 0, 374},
            {3, "Pride and Prejudice", "Jane Austen", "Modern Library", "", 2000, 0, 279}});
  const CsvRun run = RunCsv(dir_.path(), {"import", "--goodreads", "goodreads_library_export.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_SAME_BYTES(ReadFile(data()), expected);
  EXPECT_NE(run.err.find("FOLIOSET.dat now holds 3 books\n"), std::string::npos) << run.err;

  // The same with the map spelled out.
  WriteFile(data(), File({Tricky()[0]}));
  const CsvRun mapped =
      RunCsv(dir_.path(), {"import", "--columns=copyright=Year Published,pages=Number of Pages",
                           "goodreads_library_export.csv"});
  EXPECT_EQ(mapped.status, 0) << mapped.err;
  EXPECT_SAME_BYTES(ReadFile(data()), expected);
}

TEST_F(CsvProgramTest, UsageErrorsChangeNothing) {
  const std::string before = File(Tricky());
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"export", "out.csv"},
      {"export", "--replace"},
      {"export", "-f"},
      {"import", "--bogus"},
      {"import", "a.csv", "b.csv"},
      {"import", "--columns", "isbn=ISBN"},
      {"import", "--columns", "title=Name", "--goodreads"},
      {"import", "-f", ""},
  };
  // The file is rewritten for each case so that one failure cannot spoil the next. The input is a
  // valid CSV: an import that overlooked its bad argument would add books and be noticed.
  for (const std::vector<std::string>& args : cases) {
    WriteFile(data(), before);
    const CsvRun run = RunCsv(dir_.path(), args, "title\nA\n");
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    // Status 2 marks a wrong command line, as opposed to 1 for data or files that were refused.
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_SAME_BYTES(run.out, "") << shown;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind("folioset-csv: ", 0), 0u) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find("\nusage: folioset-csv "), std::string::npos) << shown << "\n"
                                                                         << run.err;
    EXPECT_SAME_BYTES(ReadFile(data()), before) << shown;
  }
  // Help that was asked for is a success and goes to standard output, unlike the usage text after
  // an error.
  const CsvRun help = RunCsv(dir_.path(), {"import", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: folioset-csv export", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace folioset::testing
