// folioset-csv as users meet it: the real binary, its arguments, standard
// input, standard output, standard error and the data file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// Runs the real folioset-csv binary in a temporary directory and compares its exit status,
// standard output, standard error and the data file's bytes with what is expected. The usual path
// is to write FOLIOSET.dat from B values through File, run RunCsv, then read the file back. The
// runs end with status 0 for work done, 1 for input or files refused or failed on, and 2 for a
// wrong command line. Where the child needs its own descriptors, limits or failing system calls,
// RunProgram takes a before_exec hook that prepares them. Two tests also run folioset against the
// same file, and there the order in which the two programs read and save decides the result.
constexpr char kHeader[] = "number,title,author,publisher,genre,copyright,edition,pages\n";

// Books with text that needs quoting, as the program would have saved them.
std::vector<B> Tricky() {
  // Book 2 gathers the texts that CSV must quote (a quote, a comma, a space at either end, a bare
  // CR) and the largest 32-bit number. Book 3 starts texts with =, - and @, which plain CSV leaves
  // alone and --excel marks, and holds two-byte UTF-8 letters. TrickyCsv and the --excel text in
  // the first test spell these books out, so a change here has to be made there too.
  return {{1, "The Hobbit", "J. R. R. Tolkien", "Allen & Unwin", "Fantasy", 1937, 1, 310},
          {2, "Say \"hi\", twice", " lead", "trail ", "a\rb", 0, 4294967295u, 0},
          {3, "=1+2", "-", "@x", "\xc3\xa9t\xc3\xa9", 2001, 2, 5}};
}

// Spelled out by hand, not computed from Tricky, so it states the quoting rules on its own: a
// field is quoted when it holds a quote, a comma, a CR or an edge space, and a quote inside is
// doubled, so Say "hi", twice becomes "Say ""hi"", twice". Texts such as =1+2 and @x need no
// quotes.
std::string TrickyCsv() {
  return std::string(kHeader) +
         "1,The Hobbit,J. R. R. Tolkien,Allen & Unwin,Fantasy,1937,1,310\n"
         "2,\"Say \"\"hi\"\", twice\",\" lead\",\"trail \",\"a\rb\",0,4294967295,0\n"
         "3,=1+2,-,@x,\xc3\xa9t\xc3\xa9,2001,2,5\n";
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. data()
// merely names the path: the file does not exist until a test or the program writes it, which the
// tests that check for its absence rely on.
class CsvProgramTest : public ::testing::Test {
 protected:
  std::string data() const { return dir_.File("FOLIOSET.dat"); }
  TempDir dir_;
};

TEST_F(CsvProgramTest, ExportWritesEveryBookAsCsv) {
  WriteFile(data(), File(Tricky()));
  const RunResult run = RunCsv(dir_.path(), {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_SAME_BYTES(run.output, TrickyCsv());
  EXPECT_EQ(run.errors, "");

  // With --excel the same books differ in three ways: a UTF-8 byte order mark comes first, rows
  // end in CRLF, and a text starting with =, - or @ gets an apostrophe in front, so =1+2 goes out
  // as '=1+2. The CR inside book 2's genre is text, not a row end, and stays as it is within its
  // quotes.
  const RunResult excel = RunCsv(dir_.path(), {"export", "--excel"});
  EXPECT_EQ(excel.exit_status, 0);
  EXPECT_EQ(excel.output,
            "\xEF\xBB\xBFnumber,title,author,publisher,genre,copyright,edition,pages\r\n"
            "1,The Hobbit,J. R. R. Tolkien,Allen & Unwin,Fantasy,1937,1,310\r\n"
            "2,\"Say \"\"hi\"\", twice\",\" lead\",\"trail \",\"a\rb\",0,4294967295,0\r\n"
            "3,'=1+2,'-,'@x,\xc3\xa9t\xc3\xa9,2001,2,5\r\n");
}

// -o writes the same CSV to a file, replacing what was there whole (a
// longer file leaves no tail), with nothing on standard output; "-" is
// standard output.
TEST_F(CsvProgramTest, ExportToAFileReplacesItWhole) {
  WriteFile(data(), File(Tricky()));
  // The expected --excel text is what the program itself writes to standard output, so the second
  // case checks that the two destinations agree; the bytes themselves are checked in
  // ExportWritesEveryBookAsCsv.
  const std::string excel = RunCsv(dir_.path(), {"export", "--excel"}).output;
  const struct {
    std::vector<std::string> args;
    std::string csv;
  } cases[] = {{{"export", "-o", "out.csv"}, TrickyCsv()},
               {{"export", "--excel", "-o", "out.csv"}, excel}};
  for (const auto& c : cases) {
    WriteFile(dir_.File("out.csv"), std::string(100000, 'x'));
    const RunResult run = RunCsv(dir_.path(), c.args);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_SAME_BYTES(ReadFile(dir_.File("out.csv")), c.csv);
  }
  EXPECT_SAME_BYTES(RunCsv(dir_.path(), {"export", "-o", "-"}).output, TrickyCsv());
}

TEST_F(CsvProgramTest, ExportRefusesWhatTheProgramRefusesAndWritesNothing) {
  // The data file starts with a four-byte count. An empty file lacks even that, Le32(1) promises
  // one record and holds none, 5001 is one past the 5000 books a list may have, and 0xFFFFFFFF
  // would be -1 if it were read as a signed number.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Error reading count."},
      {Le32(1), "Error reading FOLIOSET data."},
      {Le32(5001), "Invalid count in FOLIOSET file."},
      {Le32(0xFFFFFFFFu), "Invalid count in FOLIOSET file."},
  };
  for (const auto& [bytes, message] : cases) {
    WriteFile(data(), bytes);
    const RunResult run = RunCsv(dir_.path(), {"export"});
    EXPECT_EQ(run.exit_status, 1) << message;
    EXPECT_SAME_BYTES(run.output, "") << message;
    EXPECT_NE(run.errors.find("folioset-csv: FOLIOSET.dat: " + message + "\n"), std::string::npos)
        << run.errors;
    EXPECT_SAME_BYTES(ReadFile(data()), bytes);
  }
}

TEST_F(CsvProgramTest, ExportSaysWhenStandardOutputCannotBeWritten) {
  WriteFile(data(), File(Tricky()));
  // The last argument is where the child's standard output goes. On Linux a write to /dev/full
  // fails with ENOSPC, so the error shows up only if the program checks its writes to the end.
  const RunResult run = RunCsv(dir_.path(), {"export"}, "", "/dev/full");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "folioset-csv: standard output: write: No space left on device\n");
}

TEST_F(CsvProgramTest, ImportAppendsAndSaysHowManyBooksThereAreNow) {
  WriteFile(data(), File({Tricky()[0]}));
  ::chmod(data().c_str(), 0640);
  // Columns are found by name whatever their case, and may be a subset. The file has no number
  // column, and the note does not count that as missing: the new books carry on from book 1 as 2
  // and 3. Emma's empty pages field becomes 0.
  WriteFile(dir_.File("in.csv"), "Title,Author,Pages\nDune,Frank Herbert,412\nEmma,,\n");
  const RunResult run = RunCsv(dir_.path(), {"import", "in.csv"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_SAME_BYTES(run.output, "");
  EXPECT_EQ(run.errors,
            "folioset-csv: in.csv:1: note: no column for publisher, genre, copyright, edition; "
            "books get empty text or 0 there\n"
            "folioset-csv: added 2 books from in.csv; FOLIOSET.dat now holds 3 books\n");
  EXPECT_SAME_BYTES(ReadFile(data()), File({Tricky()[0],
                                            {2, "Dune", "Frank Herbert", "", "", 0, 0, 412},
                                            {3, "Emma", "", "", ""}}));
  struct stat st;
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The mode set before the import has to outlive the save. A save that puts a new file in the old
  // one's place must carry the mode over, or a list closed to others could become readable to
  // them.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The listing would show a temporary file left behind by the save.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"FOLIOSET.dat", "in.csv"}));
}

TEST_F(CsvProgramTest, FailingImportLeavesTheFileByteForByte) {
  // Bytes after the texts that a save would make zeros: any save shows.
  const std::string before = Le32(2) + Record(Tricky()[0], 'x') + Record(Tricky()[1], 'y');
  WriteFile(data(), before);
  std::string csv = "title,pages\n";
  for (int i = 0; i < 300; ++i) csv += "Book " + std::to_string(i) + "," + std::to_string(i) + "\n";
  csv += "Last,12x";  // the last line, without its line end
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import"}, {"import", "--replace"}, {"import", "-"}}) {
    const RunResult run = RunCsv(dir_.path(), args, csv);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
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
  // Tricky holds 3 books, so with --replace the list would end at 2 books, where appending would
  // give 5. The closing line must state the outcome of the real import although nothing is
  // written.
  const RunResult run = RunCsv(dir_.path(), {"import", "--dry-run", "--replace"}, "title\nA\nB\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors,
            "folioset-csv: <stdin>:1: note: no column for author, publisher, genre, copyright, "
            "edition, pages; books get empty text or 0 there\n"
            "folioset-csv: dry run: 2 books from <stdin> would be added in place of the 3 books "
            "it held; FOLIOSET.dat would hold 2 books; nothing changed\n");
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

TEST_F(CsvProgramTest, ReplaceRefusesToOverwriteAFileTheProgramWouldRefuse) {
  // Although --replace would discard the old books anyway, the existing file still has to load
  // first. Otherwise a wrong -f could overwrite a file that is no list at all.
  const std::string before = Le32(5001) + "not a data file";
  WriteFile(data(), before);
  const RunResult run = RunCsv(dir_.path(), {"import", "--replace"}, "title\nA\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.errors.find("folioset-csv: FOLIOSET.dat: Invalid count in FOLIOSET file.\n"),
            std::string::npos);
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

TEST_F(CsvProgramTest, ImportSaysWhyNothingCouldBeSaved) {
  const RunResult run =
      RunCsv(dir_.path(), {"import", "-f", dir_.File("no/such/dir/FOLIOSET.dat")}, "title\nA\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.errors.find("FOLIOSET.dat: Cannot open FOLIOSET file.\n"), std::string::npos)
      << run.errors;
  // The closing "added" line is a promise that the books are saved, so it must not appear after a
  // failed save.
  EXPECT_EQ(run.errors.find("added"), std::string::npos) << run.errors;
}

// The books of an import that ran while folioset was open are not lost when
// folioset saves: its save keeps them beside the file, and the line that
// says so tells how to bring them back, which works.
TEST_F(CsvProgramTest, AnImportBesideAnOpenFoliosetIsKeptAtItsNextSave) {
  const B hobbit = Tricky()[0];
  WriteFile(data(), File({hobbit}));
  PtyProgram folioset(dir_.path());
  // The menu prompt shows that folioset has loaded its list. Were the import started before that,
  // folioset might read Gamma along with the rest, and its save would then find no conflict.
  ASSERT_TRUE(folioset.WaitFor("Choose your selection: "));

  const RunResult import = RunCsv(dir_.path(), {"import"}, "title\nGamma\n");
  EXPECT_EQ(import.exit_status, 0);
  EXPECT_EQ(import.errors,
            "folioset-csv: <stdin>:1: note: no column for author, publisher, genre, copyright, "
            "edition, pages; books get empty text or 0 there\n"
            "folioset-csv: added 1 book from <stdin>; FOLIOSET.dat now holds 2 books\n");

  // Picks 1 from the menu and answers its questions with the values of alpha below. The conflict
  // message is awaited before quitting, so the save it speaks of belongs to adding the book, not
  // to leaving the program.
  folioset.Type("1\nAlpha\nA\nP\nG\n1\n2\n3\n\n");
  // The line ends in CR LF because folioset writes to a pseudo-terminal, which by default turns a
  // newline into both. The tests that read standard error through RunCsv see a plain LF.
  ASSERT_TRUE(folioset.WaitFor(
      "folioset: FOLIOSET.dat: changed by another program since this one read it; that version "
      "is kept as FOLIOSET.dat.conflict, and 'folioset-csv export -f FOLIOSET.dat.conflict | "
      "folioset-csv import --only-new -f FOLIOSET.dat' adds its books back\r\n"));
  ASSERT_TRUE(folioset.WaitFor("Choose your selection: "));
  folioset.Type("7\n");
  ASSERT_TRUE(folioset.WaitFor("(Y/N): "));
  folioset.Type("y");
  ASSERT_TRUE(folioset.WaitExit());
  // Both new books are number 2, since each program counted on from the one book it had read. The
  // file therefore ends up with folioset's version and the conflict file with the import's, and
  // neither holds all three books.
  const B alpha{2, "Alpha", "A", "P", "G", 1, 2, 3};
  const B gamma{2, "Gamma", "", "", ""};
  EXPECT_SAME_BYTES(ReadFile(data()), File({hobbit, alpha}));
  EXPECT_SAME_BYTES(ReadFile(data() + ".conflict"), File({hobbit, gamma}));

  // As the line says.
  const RunResult kept = RunCsv(dir_.path(), {"export", "-f", "FOLIOSET.dat.conflict"});
  ASSERT_EQ(kept.exit_status, 0);
  const RunResult back = RunCsv(dir_.path(), {"import", "-f", "FOLIOSET.dat"}, kept.output);
  EXPECT_EQ(back.exit_status, 0) << back.errors;
  const RunResult all = RunCsv(dir_.path(), {"export"});
  EXPECT_NE(all.output.find(",Alpha,"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find(",Gamma,"), std::string::npos) << all.output;
}

// The same the other way round: folioset saves while an import, which has
// read the file, waits for its CSV; the import's save keeps folioset's.
TEST_F(CsvProgramTest, AFoliosetSaveDuringAnImportIsKeptAtTheImportsSave) {
  const B hobbit = Tricky()[0];
  WriteFile(data(), File({hobbit}));
  // A FIFO fixes the order of events without sleeping. Opening it for writing blocks until a
  // reader has opened it too, so once the open below returns, the import has reached its CSV and
  // is waiting there for data.
  const std::string fifo = dir_.File("in.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunResult import;
  // The thread fills in import through a reference, so the main thread may read it only after the
  // join.
  std::thread importing([&] { import = RunCsv(dir_.path(), {"import", "in.csv"}); });
  // The import opens its CSV once it has read the data file.
  const int csv = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(csv, 0);
  // Runs to its end, save included, while the import still waits: the CSV is not written until
  // afterwards. It says nothing on standard error, as at this point the file has not changed since
  // folioset read it.
  const RunResult folioset = RunScript(dir_.path(), "1\nAlpha\nA\nP\nG\n1\n2\n3\n\n");
  EXPECT_EQ(folioset.exit_status, 0);
  EXPECT_EQ(folioset.errors, "");
  const std::string text = "title\nGamma\n";
  // The text is far smaller than a pipe's buffer, so one write takes it whole. The import goes on
  // reading until the close that follows gives it end of file; without that close, the join would
  // wait forever.
  EXPECT_EQ(::write(csv, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(csv);
  importing.join();
  EXPECT_EQ(import.exit_status, 0);
  EXPECT_EQ(
      import.errors,
      "folioset-csv: in.csv:1: note: no column for author, publisher, genre, copyright, edition, "
      "pages; books get empty text or 0 there\n"
      "folioset-csv: FOLIOSET.dat: changed by another program while importing; that "
      "version is kept as FOLIOSET.dat.conflict, and 'folioset-csv export -f "
      "FOLIOSET.dat.conflict | folioset-csv import --only-new -f FOLIOSET.dat' adds its books "
      "back\n"
      "folioset-csv: added 1 book from in.csv; FOLIOSET.dat now holds 2 books\n");
  // The mirror image of the test before: whoever saves last has its version in the file, here the
  // import with Gamma, and the version it replaced, folioset's with Alpha, is set aside.
  EXPECT_SAME_BYTES(ReadFile(data()), File({hobbit, {2, "Gamma", "", "", ""}}));
  EXPECT_SAME_BYTES(ReadFile(data() + ".conflict"),
                    File({hobbit, {2, "Alpha", "A", "P", "G", 1, 2, 3}}));
}

TEST_F(CsvProgramTest, ImportOfAMissingCsvFileIsRefused) {
  const RunResult run = RunCsv(dir_.path(), {"import", "nope.csv"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "folioset-csv: nope.csv: open: No such file or directory\n");
  EXPECT_FALSE(Exists(data()));
}

TEST_F(CsvProgramTest, RoundTripReproducesTheFileByteForByte) {
  std::vector<B> books = Tricky();
  for (const B& b : Numbered(4997)) {  // 5000 books in all
    books.push_back(b);
    // Numbered counts from 1, so its 4997 books move up to numbers 4 to 5000, following on from
    // the three of Tricky. Stored numbers and positions thus agree through the whole list.
    books.back().number += 3;
  }
  const std::string file = File(books);
  WriteFile(data(), file);
  const RunResult out = RunCsv(dir_.path(), {"export"});
  ASSERT_EQ(out.exit_status, 0);

  TempDir other;
  // Seven unrelated books already in the target show that --replace leaves none of them behind,
  // and give the closing line a count to report.
  WriteFile(other.File("FOLIOSET.dat"), File(Numbered(7)));
  const RunResult in = RunCsv(other.path(), {"import", "--replace"}, out.output);
  EXPECT_EQ(in.exit_status, 0) << in.errors;
  EXPECT_EQ(in.errors,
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
  // Used for the second import below, the one with --columns. It differs from the --goodreads
  // result in one text: book 3's author is Jane Austen alone, because Additional Authors is not a
  // column name the plain import knows. In both, the year is Year Published, 2000, not the
  // original 1813.
  const std::string expected =
      File({Tricky()[0],
            {2, "The Hunger Games (The Hunger Games, #1)", "Suzanne Collins", "Scholastic Press",
             "", 2008, 0, 374},
            {3, "Pride and Prejudice", "Jane Austen", "Modern Library", "", 2000, 0, 279}});
  const RunResult run =
      RunCsv(dir_.path(), {"import", "--goodreads", "goodreads_library_export.csv"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  // The Additional Authors join the author.
  EXPECT_SAME_BYTES(ReadFile(data()),
                    File({Tricky()[0],
                          {2, "The Hunger Games (The Hunger Games, #1)", "Suzanne Collins",
                           "Scholastic Press", "", 2008, 0, 374},
                          {3, "Pride and Prejudice", "Jane Austen, Anna Quindlen", "Modern Library",
                           "", 2000, 0, 279}}));
  EXPECT_NE(run.errors.find("FOLIOSET.dat now holds 3 books\n"), std::string::npos) << run.errors;

  // With the map spelled out, only the columns it names.
  WriteFile(data(), File({Tricky()[0]}));
  // The map adds to the columns that are recognised by their own names: Title, Author and
  // Publisher are found without being listed, while the two numbers need the map because their
  // headers are named differently.
  const RunResult mapped =
      RunCsv(dir_.path(), {"import", "--columns=copyright=Year Published,pages=Number of Pages",
                           "goodreads_library_export.csv"});
  EXPECT_EQ(mapped.exit_status, 0) << mapped.errors;
  EXPECT_SAME_BYTES(ReadFile(data()), expected);
}

// The widest line of `text`, in bytes.
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0, start = 0;
  // Measures up to each newline, so text after the last one is not counted, and text without a
  // newline gives 0. For "ab\nabcd\nxyz" the ends are at 2 and 7 and the starts at 0 and 3, which
  // gives widths 2 and 4 and a result of 4.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    widest = std::max(widest, end - start);
  }
  return widest;
}

TEST_F(CsvProgramTest, UsageErrorsChangeNothing) {
  const std::string before = File(Tricky());
  // One case for each kind of mistake: no command or an unknown one, an operand or option the
  // command does not take, a missing or empty value, too many files, a field or app that does not
  // exist, and two options that both choose the columns.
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
      {"import", "--from", "nosuch"},
      {"import", "-f", ""},
  };
  for (const std::vector<std::string>& args : cases) {
    WriteFile(data(), before);
    const RunResult run = RunCsv(dir_.path(), args, "title\nA\n");
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    EXPECT_EQ(run.exit_status, 2) << shown;
    EXPECT_SAME_BYTES(run.output, "") << shown;
    // rfind with position 0 can match only at the very start, so this checks that the message
    // begins with the program's name.
    EXPECT_EQ(run.errors.rfind("folioset-csv: ", 0), 0u) << shown << "\n" << run.errors;
    EXPECT_NE(run.errors.find("\nusage: folioset-csv "), std::string::npos) << shown << "\n"
                                                                            << run.errors;
    EXPECT_TRUE(EndsWith(run.errors, "\nTry 'folioset-csv --help' for more information.\n"))
        << shown << "\n"
        << run.errors;
    // The width is measured from the usage on, not over the whole message, because the first line
    // may quote the user's arguments and be as long as they are.
    EXPECT_LE(WidestLine(run.errors.substr(run.errors.find("\nusage: "))), 80u) << shown << "\n"
                                                                                << run.errors;
    EXPECT_SAME_BYTES(ReadFile(data()), before) << shown;
  }
}

// A usage error shows the usage of the command given, or of both, wrapped as
// the help wraps them.
TEST_F(CsvProgramTest, UsageErrorsShowTheUsageOfTheCommand) {
  const std::string export_usage =
      "usage: folioset-csv export [-f FILE] [--excel | --xlsx | --to goodreads]\n"
      "                           [-o OUTPUT]\n";
  const std::string import_usage =
      "usage: folioset-csv import [-f FILE] [--replace | --only-new] [--dry-run]\n"
      "                           [--cut] [--excel] [--tab | --separator C]\n"
      "                           [--columns MAP | --from APP] [CSV | WORKBOOK]\n";
  // The same lines as the two texts above, except that import's "usage: " gives way to seven
  // spaces so that the commands line up. The help is checked against this text too, so a new
  // option has to be added both here and in its command's own text.
  const std::string both =
      "usage: folioset-csv export [-f FILE] [--excel | --xlsx | --to goodreads]\n"
      "                           [-o OUTPUT]\n"
      "       folioset-csv import [-f FILE] [--replace | --only-new] [--dry-run]\n"
      "                           [--cut] [--excel] [--tab | --separator C]\n"
      "                           [--columns MAP | --from APP] [CSV | WORKBOOK]\n";
  const std::string more = "Try 'folioset-csv --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "folioset-csv: no command given\n" + both + more},
      {{"frobnicate"}, "folioset-csv: unknown command 'frobnicate'\n" + both + more},
      {{"export", "out.csv"},
       "folioset-csv: export takes no file operand: -o names where it writes\n" + export_usage +
           more},
      {{"import", "a.csv", "b.csv"}, "folioset-csv: one CSV file at most\n" + import_usage + more},
  };
  for (const auto& c : cases) {
    const RunResult run = RunCsv(dir_.path(), c.args);
    EXPECT_EQ(run.errors, c.err);
    EXPECT_EQ(run.exit_status, 2);
  }
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"--help"}, {"import", "--help"}, {"export", "-h"}}) {
    const RunResult run = RunCsv(dir_.path(), help);
    EXPECT_EQ(run.exit_status, 0);
    // Asking for help is no error: it goes to standard output with status 0. Unlike a usage error,
    // it shows the usage of both commands even when it is asked for after one of them.
    EXPECT_EQ(run.output.rfind(both + "Writes the books of FILE", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("\n      --version "), std::string::npos) << run.output;
    EXPECT_LE(WidestLine(run.output), 80u) << run.output;
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_FALSE(Exists(data()));
}

TEST_F(CsvProgramTest, VersionGoesToStandardOutput) {
  for (const std::vector<std::string>& version :
       {std::vector<std::string>{"--version"}, {"import", "--version"}, {"export", "--version"}}) {
    const RunResult run = RunCsv(dir_.path(), version);
    // FOLIOSET_VERSION is joined to the literals around it by the compiler, so the build has to
    // define it as a quoted string.
    EXPECT_EQ(run.output, "folioset-csv (folioset) " FOLIOSET_VERSION
                          "\n"
                          "The books of folioset, out to CSV or a workbook and in from them; see "
                          "folioset-csv(1).\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

// ---- Spreadsheets: --excel both ways -------------------------------------------

TEST_F(CsvProgramTest, ExcelExportImportsBackWithExcelByteForByte) {
  // Every mark, a text that is all marks, and full-length texts that a
  // mark would push over their fields' sizes if it stayed.
  const std::string file = File({{1, "=1+2", "+", "-", "@x", 0, 0, 4294967295u},
                                 {2, "'quoted", "''", "\t", "\rtrail\r", 1, 2, 3},
                                 {3, "=" + std::string(198, 'T'), "'" + std::string(148, 'A'),
                                  "-" + std::string(118, 'P'), "@" + std::string(118, 'G')}});
  WriteFile(data(), file);
  const RunResult out = RunCsv(dir_.path(), {"export", "--excel"});
  ASSERT_EQ(out.exit_status, 0) << out.errors;
  TempDir other;
  const RunResult in = RunCsv(other.path(), {"import", "--excel", "--replace"}, out.output);
  EXPECT_EQ(in.exit_status, 0) << in.errors;
  EXPECT_SAME_BYTES(ReadFile(other.File("FOLIOSET.dat")), file);

  // Without --excel the marks stay in the texts, and the full-length ones
  // no longer fit: nothing is imported.
  const RunResult plain = RunCsv(other.path(), {"import"}, out.output);
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_NE(plain.errors.find("<stdin>:4:3: title: 200 bytes, more than the 199 it can hold\n"),
            std::string::npos)
      << plain.errors;
  EXPECT_SAME_BYTES(ReadFile(other.File("FOLIOSET.dat")), file);
}

TEST_F(CsvProgramTest, ExcelExportNamesEachTextThatIsNotUtf8) {
  // Stored numbers that are not the positions, as in a file written
  // elsewhere: each note names the number the CSV row shows.
  const std::vector<B> books = {{7, "caf\xe9", "ok \xc3\xa9", "", "\xc3\xa9\xc3"},
                                {3, "fine", "\xed\xa0\x80 surrogate", "\xc0\xaf", ""}};
  WriteFile(data(), File(books));
  const RunResult plain = RunCsv(dir_.path(), {"export"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_EQ(plain.errors, "");
  const RunResult excel = RunCsv(dir_.path(), {"export", "--excel"});
  EXPECT_EQ(excel.exit_status, 0);
  // One note for each bad text, in file order, naming the first byte that cannot stand. In the
  // genre of book 7 bytes 1 and 2 form a whole letter, so byte 3, the start of a letter cut short,
  // is the one named. The bytes ed a0 80 would encode a surrogate, which UTF-8 forbids, and c0 can
  // never start a character. These are warnings, so the status stays 0.
  EXPECT_EQ(excel.errors,
            "folioset-csv: FOLIOSET.dat: book 7: title: byte 4 (0xe9) is not UTF-8; a spreadsheet "
            "will show U+FFFD there\n"
            "folioset-csv: FOLIOSET.dat: book 7: genre: byte 3 (0xc3) is not UTF-8; a spreadsheet "
            "will show U+FFFD there\n"
            "folioset-csv: FOLIOSET.dat: book 3: author: byte 1 (0xed) is not UTF-8; a "
            "spreadsheet will show U+FFFD there\n"
            "folioset-csv: FOLIOSET.dat: book 3: publisher: byte 1 (0xc0) is not UTF-8; a "
            "spreadsheet will show U+FFFD there\n");
  // The export itself is the same as without the warnings.
  EXPECT_EQ(excel.output.substr(excel.output.find("\r\n7,")),
            "\r\n7,caf\xe9,ok \xc3\xa9,,\xc3\xa9\xc3,0,0,0\r\n"
            "3,fine,\xed\xa0\x80 surrogate,\xc0\xaf,,0,0,0\r\n");
}

TEST_F(CsvProgramTest, ExcelExportWarnsOfFiftyTextsAndCountsTheRest) {
  std::vector<B> books = Numbered(30);
  for (B& b : books) b.title = b.author = "\xff";  // 60 texts
  WriteFile(data(), File(books));
  const RunResult run = RunCsv(dir_.path(), {"export", "--excel"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Occurrences(run.errors, "is not UTF-8"), 50) << run.errors;
  // Two texts a book, title before author, make the 50th warning the author of book 25 (25 * 2 =
  // 50); the remaining 60 - 50 = 10 are only counted.
  EXPECT_TRUE(EndsWith(run.errors,
                       "FOLIOSET.dat: book 25: author: byte 1 (0xff) is not UTF-8; a spreadsheet "
                       "will show U+FFFD there\n"
                       "folioset-csv: FOLIOSET.dat: 10 more texts not UTF-8\n"))
      << run.errors;
}

TEST_F(CsvProgramTest, ACsvWithCrLineEndsIsRefusedNotReadAsAnEmptyList) {
  const std::string before = File(Tricky());
  // Without a single LF the whole text would be one long header row with no books under it, and
  // --replace would then empty the list. The first CR is byte 20, as "number,title,author" takes
  // 19.
  const std::string csv = "number,title,author\r1,Dune,Herbert\r2,Emma,Austen\r";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import"}, {"import", "--replace"}, {"import", "--excel"}}) {
    WriteFile(data(), before);
    const RunResult run = RunCsv(dir_.path(), args, csv);
    EXPECT_EQ(run.exit_status, 1) << args.back();
    EXPECT_EQ(run.errors,
              "folioset-csv: <stdin>:1:20: header: CR outside quotes; lines must end in LF or "
              "CRLF, not in CR alone\n"
              "folioset-csv: 1 error in <stdin>; nothing imported, FOLIOSET.dat is unchanged\n")
        << args.back();
    EXPECT_SAME_BYTES(ReadFile(data()), before);
  }
}

// ---- Standard output ---------------------------------------------------------

TEST_F(CsvProgramTest, ANonBlockingOutputThatFillsUpIsWaitedFor) {
  WriteFile(data(), File(Numbered(5000)));
  // The same export through an ordinary blocking pipe, kept as the reference for the run below.
  const RunResult blocking = RunCsv(dir_.path(), {"export"});
  ASSERT_EQ(blocking.exit_status, 0);
  ASSERT_GT(blocking.output.size(), std::size_t{128} << 10);  // well past a pipe's buffer
  RunOptions options;
  // Left non-blocking by whoever started the program, the pipe fills up long
  // before the export ends: full is no failure.
  options.before_exec = [] { ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK); };
  const RunResult r = RunProgram(CsvProgramPath(), {"export"}, dir_.path(), "", options);
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  // A full non-blocking pipe makes a write take just a part or fail with EAGAIN. Comparing all the
  // bytes shows that the export picks up at the right place afterwards, with nothing skipped or
  // sent twice.
  EXPECT_SAME_BYTES(r.output, blocking.output);
}

// ---- Reading the CSV ---------------------------------------------------------

// An endless stream is refused at the cap, holding no more than the cap and
// a few MiB: address space beyond that is not there to take.
TEST_F(CsvProgramTest, AnEndlessStreamIsRefusedWithinTheCapsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit on it works";
#else
  RunOptions options;
  options.before_exec = [] {
    // The limit is 288 MiB: the 256 of the cap and 32 for the program itself. It stays in force
    // across exec. A buffer that grew by copying from 128 to 256 MiB would need 384 at once and
    // fail here, so the way the input is held matters as well as the cap.
    const struct rlimit limit = {(256 + 32) << 20, (256 + 32) << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    ::dup2(::open("/dev/zero", O_RDONLY), 0);
  };
  const RunResult r =
      RunProgram(CsvProgramPath(), {"import", "--replace"}, dir_.path(), "", options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.errors,
            "folioset-csv: <stdin>: read: more than 256 MiB; no list of books is that long\n");
  EXPECT_FALSE(Exists(data()));
#endif
}

TEST_F(CsvProgramTest, ACsvFileOverTheCapIsRefusedLikeAStream) {
  const std::string before = File(Tricky());
  WriteFile(data(), before);
  {
    // The inner block closes the stream, so its bytes are in the file before truncate sets the
    // size.
    std::ofstream csv(dir_.File("huge.csv"), std::ios::binary);
    csv << "title\nA\n";
  }
  // Sparse: it takes no disk, but reads as 256 MiB and one byte.
  ASSERT_EQ(::truncate(dir_.File("huge.csv").c_str(), (off_t{256} << 20) + 1), 0);
  const RunResult run = RunCsv(dir_.path(), {"import", "huge.csv"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "folioset-csv: huge.csv: read: more than 256 MiB; no list of books is that long\n");
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

TEST_F(CsvProgramTest, ACsvThatCannotBeReadImportsNothing) {
  const std::string before = File(Tricky());
  WriteFile(data(), before);
  ASSERT_EQ(::mkdir(dir_.File("books.csv").c_str(), 0755), 0);
  // On Linux a directory can be opened for reading and fails only at the first read, with EISDIR.
  // That is why the message says "read" here, where a missing file gets "open".
  const RunResult directory = RunCsv(dir_.path(), {"import", "books.csv"});
  EXPECT_EQ(directory.exit_status, 1);
  EXPECT_EQ(directory.errors, "folioset-csv: books.csv: read: Is a directory\n");
  EXPECT_SAME_BYTES(ReadFile(data()), before);

  // Part-way: whole rows arrive, then the connection breaks. A stream socket
  // closed with data unread in it resets its peer, which reads what was
  // sent and then ECONNRESET.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const std::string rows = "title,pages\nDune,412\nEmma,474\n";
  ASSERT_EQ(::write(ends[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
  ASSERT_EQ(::write(ends[0], "x", 1), 1);  // never read by the far end
  ::close(ends[1]);
  // The far end is closed before the child starts, so the reset is already waiting behind the
  // rows. Were it still open, the child could inherit a copy of it and wait for more data instead
  // of meeting an error.
  RunOptions options;
  const int near = ends[0];
  options.before_exec = [near] { ::dup2(near, 0); };
  const RunResult r =
      RunProgram(CsvProgramPath(), {"import", "--replace"}, dir_.path(), "", options);
  ::close(near);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.errors, "folioset-csv: <stdin>: read: Connection reset by peer\n");
  // Both rows arrived whole and would have made a valid list. With --replace they would have taken
  // the place of Tricky's books, so nothing may be saved until the input has been read to its end
  // without an error.
  EXPECT_SAME_BYTES(ReadFile(data()), before);
}

// ---- Options on the real command line ------------------------------------------

TEST_F(CsvProgramTest, CutCutsOverlongTextAtACharacterBoundary) {
  // The title is 198 letters and a two-byte é, 200 bytes in all. A cut at the limit of 199 would
  // split the é, so the cut goes back to 198. The author is plain ASCII and loses just its last
  // byte, from 150 to 149. It starts at column 202, after the 200 bytes of the title and a comma.
  WriteFile(dir_.File("in.csv"),
            "title,author\n" + std::string(198, 'T') + "\xc3\xa9," + std::string(150, 'A') + "\n");
  const RunResult refused = RunCsv(dir_.path(), {"import", "in.csv"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_FALSE(Exists(data()));
  const RunResult cut = RunCsv(dir_.path(), {"import", "--cut", "in.csv"});
  EXPECT_EQ(cut.exit_status, 0) << cut.errors;
  EXPECT_EQ(cut.errors,
            "folioset-csv: in.csv:1: note: no column for publisher, genre, copyright, edition, "
            "pages; books get empty text or 0 there\n"
            "folioset-csv: in.csv:2:1: title: cut to 198 of its 200 bytes (it can hold 199)\n"
            "folioset-csv: in.csv:2:202: author: cut to 149 of its 150 bytes (it can hold 149)\n"
            "folioset-csv: added 1 book from in.csv; FOLIOSET.dat now holds 1 book\n");
  EXPECT_SAME_BYTES(ReadFile(data()),
                    File({{1, std::string(198, 'T'), std::string(149, 'A'), "", ""}}));
}

TEST_F(CsvProgramTest, ColumnsGivenTwiceKeepsBothMaps) {
  WriteFile(dir_.File("in.csv"), "Name,Year,Pages\nDune,1965,412\n");
  // If the second map replaced the first, Name would match nothing and the book would have no
  // title. Pages needs no map, as it bears the field's own name.
  const RunResult run = RunCsv(
      dir_.path(), {"import", "--columns", "title=Name", "--columns", "copyright=Year", "in.csv"});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(data()), File({{1, "Dune", "", "", "", 1965, 0, 412}}));
}

TEST_F(CsvProgramTest, TheLoadsNoteAboutBytesAfterTheLastRecordIsPassedOn) {
  // The four bytes of "junk" are the 4 in the note. They lie past the records that the count
  // covers, so the list still loads and the export succeeds.
  WriteFile(data(), File(Tricky()) + "junk");
  const RunResult run = RunCsv(dir_.path(), {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_SAME_BYTES(run.output, TrickyCsv());
  EXPECT_EQ(run.errors,
            "folioset-csv: FOLIOSET.dat: 4 bytes after the last record are not read; the next "
            "save drops them\n");
}

// Makes every call of system call `nr` whose argument `arg`, masked with
// `mask`, equals `value` fail with `error`, in this process and in the
// program it then starts. False where that cannot be done here.
bool FailSystemCall(int nr, int arg, std::uint32_t mask, std::uint32_t value, int error) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  // System call numbers and the kernel's architecture tag differ between machines, so elsewhere no
  // filter is installed and the caller skips its test.
  return false;
#endif
  // The argument's low 32 bits, on a little-endian machine.
  const auto at = static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * arg);
  // Each comparison skips one instruction when it matches and otherwise falls through to the ALLOW
  // after it, so a call gets to the final error only if the architecture, the call number and the
  // masked argument all match. The architecture is checked first because the same number means
  // another call on another architecture. With mask 0 and value 0 the argument test is true for
  // whatever is passed, so every call of nr fails.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // The order matters: without no_new_privs the kernel refuses a filter from a process that lacks
  // the privilege to set one. Both settings last across exec and cannot be undone, so this belongs
  // in a child's before_exec and not in the test process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(CsvProgramTest, ANewFileInPlaceButNotConfirmedOnDiskIsStatusOne) {
  // step is the wording that the program's error message must contain, while the other members go
  // to FailSystemCall. arg counts from 0, so 2 is the flags of openat.
  struct Case {
    const char* step;
    int nr, arg;
    std::uint32_t mask, value;
  };
  const Case cases[] = {
      // Every close fails, that of the new file among them.
      {"close", SYS_close, 0, 0, 0},
      // The directory cannot be opened to sync the rename in it (an unnamed
      // file is opened with O_DIRECTORY too, but also with O_TMPFILE's bit).
      {"sync directory", SYS_openat, 2, O_TMPFILE, O_DIRECTORY},
  };
  // GTEST_SKIP returns from the test at once, so a case that cannot run is noted here and the loop
  // goes on. The skip is reported after the other cases have had their turn.
  std::string skipped;
  for (const Case& c : cases) {
    RunOptions options;
    // Runs in the child before the program starts. _exit ends it without running the exit handlers
    // or flushing the buffers copied from the test process, and 125 tells the parent that no
    // filter could be set.
    options.before_exec = [&c] {
      if (!FailSystemCall(c.nr, c.arg, c.mask, c.value, EIO)) _exit(125);
    };
    // A program linked dynamically (as for the sanitizers) meets the failing
    // call in its loader, before it runs at all: nothing to learn there.
    const RunResult help = RunProgram(CsvProgramPath(), {"--help"}, dir_.path(), "", options);
    if (help.exit_status == 125) GTEST_SKIP() << "no seccomp filter on this machine";
    if (help.exit_status != 0) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.step +
                 ": the program does not start when it fails: " +
                 help.errors.substr(0, help.errors.find('\n'));
      continue;
    }
    // Written afresh for each case, because the import does put its new file in place: the second
    // case would otherwise begin with Dune already in the list.
    WriteFile(data(), File({Tricky()[0]}));
    const RunResult r =
        RunProgram(CsvProgramPath(), {"import"}, dir_.path(), "title\nDune\n", options);
    EXPECT_EQ(r.exit_status, 1) << c.step << "\n" << r.errors;
    EXPECT_NE(r.errors.find(std::string(": ") + c.step + ": Input/output error\n"),
              std::string::npos)
        << r.errors;
    EXPECT_NE(r.errors.find("FOLIOSET.dat: "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("but the system could not confirm that they are on disk\n"),
              std::string::npos)
        << r.errors;
    // Although the new list is in place, the usual closing line must not claim success when the
    // disk has not confirmed it.
    EXPECT_EQ(r.errors.find("added"), std::string::npos) << r.errors;
    // In place all the same: an import run again would add the books twice.
    EXPECT_SAME_BYTES(ReadFile(data()), File({Tricky()[0], {2, "Dune", "", "", ""}}));
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"FOLIOSET.dat"});
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace folioset::testing
