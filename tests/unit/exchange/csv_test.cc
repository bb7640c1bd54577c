/*
 * Tests turning books into CSV text and CSV text back into books, down to exact bytes and message
 * lines. The writing half builds books with MakeBook, appends the header and the rows to one
 * string and compares it with text spelled out by hand. The reading half runs ImportCsv on a new
 * or prefilled BookTable and compares the report and the stored records, encoded as in the data
 * file, so bytes after the end of a text count too. The column map tests first fill the options
 * that the import then uses. The round trips join both halves on random tables with fixed seeds.
 */
#include "exchange/csv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "test_books.h"

namespace folioset {
namespace {

using testing::B;
using testing::Le32;
using testing::MakeBook;
using testing::NewTable;
using testing::Record;

// ---- Writing ----------------------------------------------------------------

std::string Export(const std::vector<Book>& books, CsvStyle style) {
  // Both calls append to the same string, so the header has to go first: a reader takes the first
  // line for the column names. An empty vector gives a row count of 0 and leaves the header alone.
  std::string out;
  AppendCsvHeader(style, out);
  AppendCsvRows(books.data(), static_cast<int>(books.size()), style, out);
  return out;
}

// The names stand in the order in which the rows hold the fields. Writer tests compare this line
// byte for byte, and reader tests use it as a header in which the number column is present but
// ignored.
constexpr char kHeader[] = "number,title,author,publisher,genre,copyright,edition,pages";

// Even without rows the two styles differ: the Excel form starts with the three bytes of the UTF-8
// byte order mark and ends its line with CRLF, the plain form has no mark and ends with LF.
TEST(CsvWriterTest, EmptyListIsTheHeaderAlone) {
  EXPECT_EQ(Export({}, CsvStyle::kPlain), std::string(kHeader) + "\n");
  EXPECT_EQ(Export({}, CsvStyle::kExcel), "\xEF\xBB\xBF" + std::string(kHeader) + "\r\n");
}

// The first book stands at position 1 yet comes out as 7, because the writer puts out the stored
// number; the reader numbers by position instead. Empty texts leave nothing between their commas,
// and numbers left out come out as 0, so the third row ends in ",0,0,0". Its texts of 199, 149,
// 119 and 119 bytes are the longest the fields hold.
TEST(CsvWriterTest, EveryFieldInRecordOrderNumbersAsStored) {
  const std::vector<Book> books = {
      MakeBook(7, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412),
      MakeBook(4294967295u, "T", "", "", "", 0, 4294967295u, 10),
      MakeBook(3, std::string(199, 'T'), std::string(149, 'A'), std::string(119, 'P'),
               std::string(119, 'G')),
  };
  EXPECT_EQ(Export(books, CsvStyle::kPlain),
            std::string(kHeader) + "\n7,Dune,Frank Herbert,Chilton,SF,1965,1,412\n" +
                "4294967295,T,,,,0,4294967295,10\n3," + std::string(199, 'T') + "," +
                std::string(149, 'A') + "," + std::string(119, 'P') + "," + std::string(119, 'G') +
                ",0,0,0\n");
}

// A text of n quotes takes 2n + 2 bytes, so the texts here take 400, 300, 240 and 240. With four
// numbers of 10 digits and 7 commas that makes 1227 bytes, 1228 with LF and 1229 with CRLF. A
// wider field or another column changes this sum, and kCsvLineMax has to follow it.
TEST(CsvWriterTest, TheLongestLinesFitTheBound) {
  // Quotes only, each doubled; for Excel, a first byte that takes the mark.
  const Book quotes =
      MakeBook(4294967295u, std::string(199, '"'), std::string(149, '"'), std::string(119, '"'),
               std::string(119, '"'), 4294967295u, 4294967295u, 4294967295u);
  // The mark does not make a line longer than quotes alone do. For the title, the mark and "="
  // take one byte each, the 198 quotes take 396 and the enclosing quotes 2: 400 again, as with 199
  // quotes.
  const Book marked = MakeBook(4294967295u, "=" + std::string(198, '"'),
                               "-" + std::string(148, '"'), "@" + std::string(118, '"'),
                               "+" + std::string(118, '"'), 4294967295u, 4294967295u, 4294967295u);
  // PutCsvRow returns the place just past the last byte it wrote, so subtracting the start of the
  // buffer gives the length of the row. Each call below writes from the start again.
  char line[kCsvLineMax + 1];
  EXPECT_EQ(PutCsvRow(quotes, CsvStyle::kPlain, line) - line,
            static_cast<std::ptrdiff_t>(kCsvLineMax - 1));  // LF, not CRLF
  EXPECT_EQ(PutCsvRow(quotes, CsvStyle::kExcel, line) - line,
            static_cast<std::ptrdiff_t>(kCsvLineMax));
  EXPECT_EQ(PutCsvRow(marked, CsvStyle::kExcel, line) - line,
            static_cast<std::ptrdiff_t>(kCsvLineMax));
}

// Both expected forms are the field alone, with its quotes and mark. The test adds the byte order
// mark, the header and the line ends itself.
struct QuoteCase {
  std::string text;   // as stored
  std::string plain;  // as the field appears in CSV
  std::string excel;
};

TEST(CsvWriterTest, QuotesExactlyWhenTheTextNeedsIt) {
  // A comma, a quote, a CR, an LF or a space at either end brings quotes; a space or tab further
  // in does not. Only the first byte decides about the mark, so " =x" gets none. Where both apply,
  // the mark goes inside the quotes: "-x " becomes "'-x " with the quotes around all of it. Bytes
  // that are not valid UTF-8 pass through unchanged.
  const QuoteCase cases[] = {
      {"Dune", "Dune", "Dune"},
      {"in side", "in side", "in side"},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\"", "\"\"\"\""},
      {"a\rb", "\"a\rb\"", "\"a\rb\""},
      {"a\nb", "\"a\nb\"", "\"a\nb\""},
      {" lead", "\" lead\"", "\" lead\""},
      {"trail ", "\"trail \"", "\"trail \""},
      {"tab\tin", "tab\tin", "tab\tin"},
      {"\xc3\xa9t\xc3\xa9 \xff", "\xc3\xa9t\xc3\xa9 \xff", "\xc3\xa9t\xc3\xa9 \xff"},
      // What a spreadsheet would run as a formula gets a ' first, for Excel only.
      {"=1+2", "=1+2", "'=1+2"},
      {"+1", "+1", "'+1"},
      {"-1", "-1", "'-1"},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\tx", "'\tx"},
      {"\rx", "\"\rx\"", "\"'\rx\""},
      {"=a,b", "\"=a,b\"", "\"'=a,b\""},
      {"-x ", "\"-x \"", "\"'-x \""},
      {"x=1", "x=1", "x=1"},
      // ...and before a ' of its own, so that the mark can be taken off again.
      {"'kept", "'kept", "''kept"},
      {"'", "'", "''"},
      {" =x", "\" =x\"", "\" =x\""},
  };
  for (const QuoteCase& c : cases) {
    for (const CsvStyle style : {CsvStyle::kPlain, CsvStyle::kExcel}) {
      const bool excel = style == CsvStyle::kExcel;
      const std::string eol = excel ? "\r\n" : "\n";
      const std::string head = (excel ? "\xEF\xBB\xBF" : "") + std::string(kHeader) + eol;
      // The same rules for all four text fields.
      const std::vector<Book> books = {MakeBook(1, c.text), MakeBook(2, "t", c.text),
                                       MakeBook(3, "t", "", c.text),
                                       MakeBook(4, "t", "", "", c.text)};
      // The expected text below is the entire output, so a field that leaks quotes or a mark into
      // its neighbours fails too. Books 2 to 4 carry the plain title "t" while the tested text
      // moves on to author, publisher and genre.
      const std::string& f = excel ? c.excel : c.plain;
      EXPECT_EQ(Export(books, style), head + "1," + f + ",,,,0,0,0" + eol + "2,t," + f +
                                          ",,,0,0,0" + eol + "3,t,," + f + ",,0,0,0" + eol +
                                          "4,t,,," + f + ",0,0,0" + eol)
          << "text \"" << c.text << "\"" << (excel ? " for Excel" : "");
    }
  }
}

// ---- Reading ----------------------------------------------------------------

// A book as the data file holds it, from the documented layout.
std::string Encoded(const Book& b) {
  // Each text goes in with the full size of its array, not just up to its NUL. Leftover bytes
  // behind a short text or in reserved therefore make two records differ even when their visible
  // text is the same.
  return Le32(b.number) + std::string(b.title, sizeof b.title) +
         std::string(b.author, sizeof b.author) + std::string(b.publisher, sizeof b.publisher) +
         std::string(b.genre, sizeof b.genre) + std::string(b.reserved, sizeof b.reserved) +
         Le32(b.copyright) + Le32(b.edition) + Le32(b.pages);
}

std::vector<std::string> Records(const BookTable& t) {
  std::vector<std::string> r;
  // Positions in a table run from 1 to Count(), not from 0.
  for (int p = 1; p <= t.Count(); ++p) r.push_back(Encoded(t.At(p)));
  return r;
}

// Records as typed books are stored: zeros after every text and in reserved.
std::vector<std::string> Records(const std::vector<B>& books) {
  std::vector<std::string> r;
  for (const B& b : books) r.push_back(Record(b));
  return r;
}

// Keeps the report together with the table it speaks of, so that a test can check both. The member
// initializer gives each Imported a table of its own, so cases cannot affect each other.
struct Imported {
  ImportReport report;
  std::unique_ptr<BookTable> table = NewTable();
};

// Takes the options by value because it sets source, the name that starts each message, and must
// not change the caller's copy. The default options leave cut and excel as ImportOptions sets
// them.
Imported Import(const std::string& csv, ImportOptions options = {}) {
  options.source = "in.csv";
  Imported i;
  i.report = ImportCsv(csv, options, *i.table);
  return i;
}

// Ends each line with LF, so comparing the result with one expected line plus "\n" also proves
// that there was exactly one line. No lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The refusals among the lines, without the notes.
std::vector<std::string> Errors(const ImportReport& r) {
  std::vector<std::string> errors;
  for (const std::string& l : r.lines) {
    // Notes are told apart by their text alone, so a change to ": note: " in the messages has to
    // be made here as well. The line that says reading stopped is not a note and stays in the
    // result.
    if (l.find(": note: ") == std::string::npos) errors.push_back(l);
  }
  return errors;
}

// A CSV text that must import without errors, and the books it must give. An empty list of books
// means that the table stays empty.
struct AcceptCase {
  const char* what;
  std::string csv;
  std::vector<B> books;  // numbered by position
};

TEST(CsvReaderTest, AcceptsWhatRfc4180AndSpreadsheetsWrite) {
  const std::string all = std::string(kHeader) + "\n";
  // The number case shows what a number field allows: spaces around it, leading zeros, and nothing
  // at all, which reads as 0. The quote limit case has 99 letters and 200 quotes in the file, but
  // each pair is one stored byte, so 99 + 100 = 199 just fits. An ignored column may hold a line
  // break in quotes, a NUL or a bare CR, since nothing of it is stored; its quotes must still pair
  // up, as a refusal below shows.
  const AcceptCase cases[] = {
      {"title alone", "title\nDune\n", {{1, "Dune", "", "", ""}}},
      {"every column, the number column ignored",
       all + "7,Dune,Frank Herbert,Chilton,SF,1965,1,412\n0,Emma,Austen,Murray,Novel,1815,2,474\n",
       {{1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412},
        {2, "Emma", "Austen", "Murray", "Novel", 1815, 2, 474}}},
      {"columns by name in any order, letter case ignored",
       "PAGES,Genre,tItLe,Author\n310,Fantasy,The Hobbit,Tolkien\n",
       {{1, "The Hobbit", "Tolkien", "", "Fantasy", 0, 0, 310}}},
      {"names with spaces around them", " pages , title \n5,T\n", {{1, "T", "", "", "", 0, 0, 5}}},
      {"byte order mark", "\xEF\xBB\xBFtitle,pages\nT,1\n", {{1, "T", "", "", "", 0, 0, 1}}},
      {"CRLF line ends",
       "title,pages\r\nA,1\r\nB,2\r\n",
       {{1, "A", "", "", "", 0, 0, 1}, {2, "B", "", "", "", 0, 0, 2}}},
      {"no line end after the last line",
       "title,pages\nA,1\nB,2",
       {{1, "A", "", "", "", 0, 0, 1}, {2, "B", "", "", "", 0, 0, 2}}},
      {"no line end after a quoted last field", "title,author\nA,\"B\"", {{1, "A", "B", "", ""}}},
      {"no LF after the last CR", "title,author\r\nA,B\r", {{1, "A", "B", "", ""}}},
      {"empty last field", "title,author\nA,\n", {{1, "A", "", "", ""}}},
      {"empty last field at the very end", "title,author\nA,", {{1, "A", "", "", ""}}},
      {"quoted fields and doubled quotes",
       "title,author,publisher\n\"Say \"\"hi\"\"\",\"a,b\",\"\"\n",
       {{1, "Say \"hi\"", "a,b", "", ""}}},
      {"a quoted CR is kept", "title,author\n\"a\r\",\"\rb\"\r\n", {{1, "a\r", "\rb", "", ""}}},
      {"spaces in text are kept", "title,author\n  two  , x \n", {{1, "  two  ", " x ", "", ""}}},
      {"numbers: spaces around, empty, zeros, the largest",
       "title,copyright,edition,pages\nT, 1937 ,,0004294967295\nU,\" 7\",0,\"\"\n",
       {{1, "T", "", "", "", 1937, 0, 4294967295u}, {2, "U", "", "", "", 7, 0, 0}}},
      {"every byte but NUL and LF in text, as stored",
       "title\n\"\x01\x7f\x80\xff\t\r,\"\n",
       {{1, "\x01\x7f\x80\xff\t\r,", "", "", ""}}},
      {"text at its limits",
       "title,author,publisher,genre\n" + std::string(199, 'T') + "," + std::string(149, 'A') +
           "," + std::string(119, 'P') + "," + std::string(119, 'G') + "\n",
       {{1, std::string(199, 'T'), std::string(149, 'A'), std::string(119, 'P'),
         std::string(119, 'G')}}},
      {"the limit counts doubled quotes once",
       "title\n\"" + std::string(99, 'x') + std::string(200, '"') + "\"\n",
       {{1, std::string(99, 'x') + std::string(100, '"'), "", "", ""}}},
      {"other columns ignored, whatever they hold",
       "ISBN,title,Notes\n\"x\ny\",A,\"b" + std::string(1, '\0') + "c\"\n,B,\r x\n",
       {{1, "A", "", "", ""}, {2, "B", "", "", ""}}},
      {"a header alone adds nothing", "title,author\n", {}},
      {"a single column: title",
       "title\nA\n\"\"\"\"\n",
       {{1, "A", "", "", ""}, {2, "\"", "", "", ""}}},
  };
  for (const AcceptCase& c : cases) {
    // Each case starts from an empty table, so the first book read gets number 1, as the expected
    // lists have it.
    const Imported i = Import(c.csv);
    EXPECT_EQ(i.report.errors, 0) << c.what << "\n" << Joined(i.report.lines);
    EXPECT_EQ(i.report.books, static_cast<int>(c.books.size())) << c.what;
    // Compares whole records, so this also checks that the reader puts zeros after each text and
    // in reserved.
    EXPECT_EQ(Records(*i.table), Records(c.books)) << c.what;
  }
}

// A CSV text with a single fault, and the complete message for it, in the form source:line:column:
// field: problem.
struct RefuseCase {
  const char* what;
  std::string csv;
  std::string error;  // the one line it must give
};

TEST(CsvReaderTest, RefusesWithTheExactPlace) {
  const RefuseCase cases[] = {
      {"empty input", "",
       "in.csv:1:1: header: the input is empty; its first line must name the columns"},
      {"a byte order mark alone", "\xEF\xBB\xBF",
       "in.csv:1:1: header: the input is empty; its first line must name the columns"},
      {"no title column", "author,pages\nX,1\n",
       "in.csv:1:1: title: the header has no column named \"title\""},
      {"a column named twice", "pages,title,Title\n",
       "in.csv:1:13: title: a second column named \"Title\"; the first starts at column 7"},
      {"a quote in the header", "title,a\"b\n",
       "in.csv:1:8: header: stray quote; quote the whole field and double the quotes inside"},
      {"more fields than the header", "title,author\nA,B\nA,B,C,D\n",
       "in.csv:3:5: row: 4 fields, but the header has 2"},
      {"fewer fields than the header", "title,author,pages\r\nA,B,1\r\nA,B\r\n",
       "in.csv:3:4: pages: missing; the row has 2 fields, the header 3"},
      {"fewer fields on a last line without its end", "title,author,pages\nA,B,1\nA",
       "in.csv:3:2: author: missing; the row has 1 field, the header 3"},
      {"an empty line", "title,author\nA,B\n\nC,D\n",
       "in.csv:3:1: row: empty line; every line after the header must be a book"},
      {"a stray quote in a plain field", "title,author\nA,ab\"c\n",
       "in.csv:2:5: author: stray quote; quote the whole field and double the quotes inside"},
      {"text after a closing quote", "title,author\nA,\"ab\"c\n",
       "in.csv:2:6: author: stray quote; a quote inside quotes must be doubled"},
      {"a quote never closed", "title,author\nA,B\nC,\"D\nE,F\n",
       "in.csv:3:3: author: the quote opened here is never closed"},
      {"a stray quote in an ignored column", "title,ISBN\nA,1\"2\n",
       "in.csv:2:4: \"ISBN\": stray quote; quote the whole field and double the quotes inside"},
      {"a NUL byte", "title,author\nA,b" + std::string(1, '\0') + "c\n",
       "in.csv:2:4: author: NUL byte; no book field can hold one"},
      {"a NUL byte in a number", "title,pages\nA,1" + std::string(1, '\0') + "\n",
       "in.csv:2:4: pages: NUL byte; no book field can hold one"},
      {"a line break inside quotes", "title,author\nA,\"b\nc\"\n",
       "in.csv:2:5: author: line break inside quotes; no book field can hold one"},
      {"a CR outside quotes", "title,author\nA,b\rc\n",
       "in.csv:2:4: author: CR outside quotes; quote the field to keep it"},
      {"an empty title", "author,title\nX,\n",
       "in.csv:2:3: title: empty; every book needs a title"},
      {"a title too long", "title\n" + std::string(200, 'T') + "\n",
       "in.csv:2:1: title: 200 bytes, more than the 199 it can hold"},
      {"an author too long", "title,author\nT,\"" + std::string(150, 'A') + "\"\n",
       "in.csv:2:3: author: 150 bytes, more than the 149 it can hold"},
      {"a publisher too long", "title,publisher\nT," + std::string(120, 'P') + "\n",
       "in.csv:2:3: publisher: 120 bytes, more than the 119 it can hold"},
      {"a genre too long", "genre,title\n" + std::string(300, 'G') + ",T\n",
       "in.csv:2:1: genre: 300 bytes, more than the 119 it can hold"},
      {"a number too large", "title,copyright\nT,4294967296\n",
       "in.csv:2:3: copyright: \"4294967296\" is not a whole number from 0 to 4294967295"},
      {"a negative number", "title,edition\nT,-1\n",
       "in.csv:2:3: edition: \"-1\" is not a whole number from 0 to 4294967295"},
      {"a sign", "title,edition\nT,+1\n",
       "in.csv:2:3: edition: \"+1\" is not a whole number from 0 to 4294967295"},
      {"text after digits", "title,pages\nT,312 pp\n",
       "in.csv:2:3: pages: \"312 pp\" is not a whole number from 0 to 4294967295"},
      {"a space between digits", "title,pages\nT,3 12\n",
       "in.csv:2:3: pages: \"3 12\" is not a whole number from 0 to 4294967295"},
      {"a tab around a number", "title,pages\nT,\t12\n",
       "in.csv:2:3: pages: \"\\x0912\" is not a whole number from 0 to 4294967295"},
      {"a huge number", "title,pages\nT,99999999999999999999999\n",
       "in.csv:2:3: pages: \"99999999999999999999999\" is not a whole number from 0 to "
       "4294967295"},
      {"a number that wraps round 2^64 to 5", "title,pages\nT,18446744073709551621\n",
       "in.csv:2:3: pages: \"18446744073709551621\" is not a whole number from 0 to "
       "4294967295"},
      {"a NUL byte inside quotes", "title,author\nA,\"b" + std::string(1, '\0') + "c\"\n",
       "in.csv:2:5: author: NUL byte; no book field can hold one"},
      {"a place after a quoted field that spans lines",
       "title,Review,pages\nA,\"line one\nline two\",x\n",
       "in.csv:3:11: pages: \"x\" is not a whole number from 0 to 4294967295"},
      {"CR line ends", "title,author\rA,B\rC,D\r",
       "in.csv:1:13: header: CR outside quotes; lines must end in LF or CRLF, not in CR alone"},
      {"a NUL byte in the header", "title,a" + std::string(1, '\0') + "b\nA,1\n",
       "in.csv:1:8: header: NUL byte; no column name can hold one"},
  };
  for (const RefuseCase& c : cases) {
    const Imported i = Import(c.csv);
    EXPECT_EQ(i.report.errors, 1) << c.what;
    // Only the refusals are compared, because many of these headers lack columns and would also
    // give a note about that.
    EXPECT_EQ(Joined(Errors(i.report)), c.error + "\n") << c.what;
    EXPECT_EQ(i.table->Count(), 0) << c.what;
  }
}

// Rows A and E are good, yet they are not added either: one error anywhere keeps the whole import
// out of the table. The three books already there must come through unchanged to the byte.
TEST(CsvReaderTest, ReportsEveryErrorInOrderAndAddsNothing) {
  auto table = NewTable();
  testing::AddNumbered(*table, 3);
  const std::vector<std::string> before = Records(*table);
  ImportOptions options;
  options.source = "in.csv";
  const ImportReport r = ImportCsv(
      "title,pages,author\nA,1,x\nB,x,y\nC,2\n\"" + std::string(200, 'D') + "\",3,\"z\"q\nE,4,z",
      options, *table);
  EXPECT_EQ(Joined(Errors(r)),
            "in.csv:3:3: pages: \"x\" is not a whole number from 0 to 4294967295\n"
            "in.csv:4:4: author: missing; the row has 2 fields, the header 3\n"
            "in.csv:5:1: title: 200 bytes, more than the 199 it can hold\n"
            "in.csv:5:208: author: stray quote; a quote inside quotes must be doubled\n");
  EXPECT_EQ(r.errors, 4);
  EXPECT_EQ(Records(*table), before);
}

TEST(CsvReaderTest, StopsAfterFiftyErrors) {
  std::string csv = "title,pages\n";
  for (int i = 0; i < 60; ++i) csv += "T,x\n";
  const Imported i = Import(csv);
  EXPECT_EQ(i.report.errors, kMaxReportedErrors);
  const std::vector<std::string> errors = Errors(i.report);
  ASSERT_EQ(errors.size(), 51u);
  EXPECT_EQ(errors[49], "in.csv:51:3: pages: \"x\" is not a whole number from 0 to 4294967295");
  EXPECT_EQ(errors[50], "in.csv:52: stopped reading after 50 errors");
}

// The book already there keeps its stored number 40. The new ones get 2 and 3 from their
// positions, although the file says 9 for both.
TEST(CsvReaderTest, AppendsAfterTheBooksThereNumberedByPosition) {
  auto table = NewTable();
  testing::AddStored(*table, MakeBook(40, "Old"));
  // Free slots may hold anything, such as books deleted earlier.
  std::memset(static_cast<void*>(table->FreeSlots()), 0xA5, 3 * sizeof(Book));
  ImportOptions options;
  const ImportReport r = ImportCsv("number,title\n9,New\n9,Newer\n", options, *table);
  // The records below are compared in full, so the 0xA5 bytes put in the free slots must be gone:
  // the reader has to clear a slot before or while filling it, not just write the texts and their
  // ends.
  ASSERT_EQ(r.errors, 0);
  EXPECT_EQ(r.books, 2);
  EXPECT_EQ(Records(*table),
            (std::vector<std::string>{Encoded(MakeBook(40, "Old")), Record({2, "New", "", "", ""}),
                                      Record({3, "Newer", "", "", ""})}));
}

TEST(CsvReaderTest, FillsTheListToFiveThousandAndNoFurther) {
  auto table = NewTable();
  testing::AddNumbered(*table, kMaxBooks - 10);
  std::string csv = "title\n";
  for (int i = 0; i < 10; ++i) csv += "T\n";
  ImportOptions options;
  options.source = "in.csv";
  EXPECT_EQ(
      Errors(ImportCsv(csv + "U\nV\n\"W\n", options, *table)),
      (std::vector<std::string>{"in.csv:12:1: row: would be book 5001; the list holds at most 5000",
                                "in.csv:14:1: title: the quote opened here is never closed"}));
  // The refused import must leave the count as it was; otherwise the ten rows of the next import
  // would no longer fit.
  EXPECT_EQ(table->Count(), kMaxBooks - 10);
  const ImportReport fits = ImportCsv(csv, options, *table);
  EXPECT_EQ(fits.errors, 0);
  EXPECT_EQ(table->Count(), kMaxBooks);
  EXPECT_EQ(table->At(kMaxBooks).number, static_cast<std::uint32_t>(kMaxBooks));
}

// The number column appears in neither note: it is a known name, so it is not listed as ignored,
// and books do not get their number from it. Ignored names are put in quotes, which keeps a name
// with a comma, such as "My, Notes", readable as one.
TEST(CsvReaderTest, NotesMissingAndIgnoredColumns) {
  const Imported i = Import("Title,ISBN,pages,number,\"My, Notes\"\nT,1,2,3,4\n");
  EXPECT_EQ(Joined(i.report.lines),
            "in.csv:1: note: no column for author, publisher, genre, copyright, edition; books "
            "get empty text or 0 there\n"
            "in.csv:1: note: columns ignored: \"ISBN\", \"My, Notes\"\n");
  EXPECT_EQ(i.report.errors, 0);
  EXPECT_EQ(Records(*i.table), Records({{1, "T", "", "", "", 0, 0, 2}}));
}

TEST(CsvReaderTest, CutsOverlongTextAtACharacterBoundary) {
  struct CutCase {
    std::string text;  // a title
    std::size_t kept;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  const std::string clef = "\xf0\x9d\x84\x9e";
  // The cut starts from the limit of 199 bytes and goes back only if that would split a character.
  // With 197 letters and a three-byte character, byte 199 is the second of the three, so all of it
  // goes and 197 stay. Where a whole character ends at byte 199, it stays, even with a stray
  // continuation byte behind it. A run of continuation bytes without a start byte must not be
  // walked back to nothing.
  const CutCase cases[] = {
      {std::string(250, 'a'), 199},
      {std::string(198, 'a') + e_acute + "x", 198},     // the 199th byte starts a character
      {std::string(197, 'a') + euro, 197},              // cut in its last byte
      {std::string(196, 'a') + clef, 196},              // cut in its last byte
      {std::string(198, 'a') + clef, 198},              // cut in its first continuation byte
      {std::string(195, 'a') + clef + "x", 199},        // ends exactly at the limit
      {std::string(250, '\x80'), 199},                  // not UTF-8: cut at the limit
      {std::string(197, 'a') + e_acute + "\x80", 199},  // a stray byte after a whole character
  };
  ImportOptions options;
  options.cut = true;
  for (const CutCase& c : cases) {
    const Imported i = Import("pages,title\n1,\"" + c.text + "\"\n", options);
    ASSERT_EQ(i.report.errors, 0) << Joined(i.report.lines);
    EXPECT_EQ(Records(*i.table), Records({{1, c.text.substr(0, c.kept), "", "", "", 0, 0, 1}}));
    // The notes about missing columns come first, so the message about the cut is the last line.
    // The place is where the field starts, at its opening quote after "1,", hence 2:3.
    EXPECT_EQ(i.report.lines.back(), "in.csv:2:3: title: cut to " + std::to_string(c.kept) +
                                         " of its " + std::to_string(c.text.size()) +
                                         " bytes (it can hold 199)");
  }
  // Cutting does not excuse anything else.
  EXPECT_EQ(Import("title,pages\n" + std::string(300, 'a') + ",x\n", options).report.errors, 1);
}

// ---- Column maps ------------------------------------------------------------

TEST(CsvColumnsTest, MapsFieldsToOtherHeaders) {
  ImportOptions options;
  ASSERT_EQ(ApplyColumnMap("copyright=Year Published, pages = Number of Pages,Title=Name",
                           options.columns),
            "");
  const Imported i =
      Import("Name,Year Published,Number of Pages,copyright,title\nDune,1965,412,1,x\n", options);
  EXPECT_EQ(i.report.errors, 0) << Joined(i.report.lines);
  EXPECT_EQ(Records(*i.table), Records({{1, "Dune", "", "", "", 1965, 0, 412}}));
  EXPECT_EQ(i.report.lines.back(), "in.csv:1: note: columns ignored: \"copyright\", \"title\"");
}

TEST(CsvColumnsTest, OneColumnMayFeedTwoFields) {
  ImportOptions options;
  ASSERT_EQ(ApplyColumnMap("author=Name,publisher=Name,copyright=Year,pages=Year", options.columns),
            "");
  const Imported i = Import("title,Name,Year\nDune,Herbert,1965\n", options);
  EXPECT_EQ(i.report.errors, 0) << Joined(i.report.lines);
  EXPECT_EQ(Records(*i.table), Records({{1, "Dune", "Herbert", "Herbert", "", 1965, 0, 1965}}));
}

// ApplyColumnMap returns the problem as text, and an empty string means success. An empty map text
// is a problem too, and so is a comma at the end, since each leaves an empty entry.
TEST(CsvColumnsTest, RefusesAMapThatCannotBeMeant) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\" is not FIELD=HEADER"},
      {"title", "\"title\" is not FIELD=HEADER"},
      {"title=A,", "\"\" is not FIELD=HEADER"},
      {"isbn=ISBN",
       "no field named \"isbn\" (fields: title, author, publisher, genre, copyright, edition, "
       "pages)"},
      {"number=Id", "number is not imported: books are numbered by position"},
      {"title= ", "no column name given for title"},
      {"pages=A,PAGES=B", "pages is mapped twice"},
  };
  for (const auto& [text, problem] : cases) {
    ColumnMap map;
    EXPECT_EQ(ApplyColumnMap(text, map), problem) << text;
  }
}

// A header may hold commas: a comma ends a name only where FIELD= follows
// it; in double quotes, a name may hold anything, a quote written twice.
TEST(CsvColumnsTest, NamesMayHoldCommasAndQuotes) {
  // A single quote has no special meaning and stays part of the name. In "author=Smith,
  // Jones,title=T" the first comma belongs to the name because no FIELD= follows it, the second
  // ends it. Between double quotes even ",title=" is just text. A field that is not mapped keeps
  // its own name as its header, which is why "title" and "author" are expected there.
  const struct {
    const char* text;
    const char* author;
    const char* title;
  } cases[] = {
      {"author='AUTHOR (first, last)'", "'AUTHOR (first, last)'", "title"},
      {"author=Smith, Jones,title=T", "Smith, Jones", "T"},
      {"author=\"A \"\"q\"\", b\" , title=T", "A \"q\", b", "T"},
      {"title=\"x,title=y\"", "author", "x,title=y"},
  };
  for (const auto& c : cases) {
    ColumnMap map;
    EXPECT_EQ(ApplyColumnMap(c.text, map), "") << c.text;
    // The header array follows the order of the fields, with title at 0 and author at 1.
    // Reordering the fields would change what these two checks look at.
    EXPECT_EQ(map.header[1], c.author) << c.text;
    EXPECT_EQ(map.header[0], c.title) << c.text;
  }
  ColumnMap map;
  // The message puts the faulty text in quotes and writes a quote within it with a backslash, so
  // the name "x without its closing quote is shown as "\"x".
  EXPECT_EQ(ApplyColumnMap("author=\"x", map), "the quote of \"\\\"x\" is never closed");
  EXPECT_EQ(ApplyColumnMap("author=\"x\"y", map), "text after the closing quote of \"\\\"x\\\"\"");
  // A word followed by "=" after a comma counts as the start of the next entry even if no such
  // field exists. A mistyped field name is thus refused rather than taken into the header name
  // before it.
  EXPECT_EQ(ApplyColumnMap("author=A,isbn=B", map),
            "no field named \"isbn\" (fields: title, author, publisher, genre, copyright, "
            "edition, pages)");
}

TEST(CsvColumnsTest, ReadsAGoodreadsExport) {
  ImportOptions options;
  options.columns = GoodreadsColumns();
  const Imported i = Import(
      "Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,Average "
      "Rating,Publisher,Binding,Number of Pages,Year Published,Original Publication Year,Date "
      "Read,Date Added,Bookshelves,Bookshelves with positions,Exclusive Shelf,My Review,Spoiler,"
      "Private Notes,Read Count,Owned Copies\n"
      "5907,\"The Hobbit, or There and Back Again\",J.R.R. Tolkien,\"Tolkien, J.R.R.\",,"
      "\"=\"\"0618260307\"\"\",\"=\"\"9780618260300\"\"\",5,4.29,Houghton Mifflin,Paperback,366,"
      "2002,1937,2020/01/05,2019/12/01,,,read,\"Loved it.\nAgain!\",,,1,0\n"
      "1,Untitled,Nobody,\"Nobody, \",,\"=\"\"\"\"\",\"=\"\"\"\"\",0,0.00,,,,,,,2021/03/04,"
      "to-read,to-read (#1),to-read,,,,0,0\n",
      options);
  EXPECT_EQ(i.report.errors, 0) << Joined(i.report.lines);
  EXPECT_EQ(Records(*i.table), Records({{1, "The Hobbit, or There and Back Again", "J.R.R. Tolkien",
                                         "Houghton Mifflin", "", 2002, 0, 366},
                                        {2, "Untitled", "Nobody", "", ""}}));
  EXPECT_EQ(i.report.lines.front(),
            "in.csv:1: note: no column for genre, edition; books get empty text or 0 there");
}

// ---- The round trip ---------------------------------------------------------

// Text of random length from the bytes a typed line can hold: all but NUL
// and LF.
std::string RandomText(std::mt19937& random, std::size_t max, std::size_t min = 0) {
  // Both bounds are included, so max is a length the text can really reach. A minimum of 1 is
  // needed for titles, because the import refuses an empty one.
  std::uniform_int_distribution<std::size_t> length(min, max);
  // Draws an int and converts it, since the standard does not define uniform_int_distribution for
  // char types. Starting at 1 leaves out NUL, which would end the text early; an LF is drawn again
  // below.
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s(length(random), ' ');
  for (char& c : s) {
    do {
      c = static_cast<char>(byte(random));
    } while (c == '\n');
  }
  return s;
}

// A table as typed books make it: zeros after every text, numbers by position.
std::unique_ptr<BookTable> RandomTable(std::mt19937& random, int n, std::size_t shorter) {
  std::uniform_int_distribution<std::uint32_t> number(0, 4294967295u);
  auto table = NewTable();
  Book* slots = table->FreeSlots();
  for (int i = 0; i < n; ++i) {
    // About a third of the books get the largest 32-bit value, which a plain random draw would
    // hardly ever hit.
    const std::uint32_t year = number(random) % 3 == 0 ? 4294967295u : number(random);
    slots[i] = MakeBook(0, RandomText(random, 199 - shorter, 1), RandomText(random, 149 - shorter),
                        RandomText(random, 119 - shorter), RandomText(random, 119 - shorter), year,
                        number(random) % 10, number(random));
  }
  // The slots are filled first, and only then does Append make them part of the table. Count()
  // does not include them before this.
  table->Append(n);
  return table;
}

std::string ExportTable(const BookTable& table, CsvStyle style) {
  std::string csv;
  AppendCsvHeader(style, csv);
  AppendCsvRows(table.Data(), table.Count(), style, csv);
  return csv;
}

TEST(CsvRoundTripTest, ExportThenImportGivesTheSameRecordsByteForByte) {
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> books(0, 60);
  // Every byte a typed line can hold, in one book.
  std::string every;
  // The counter is an int because a char cannot hold a value past 255 to end the loop. Without NUL
  // and LF this gives 254 bytes: the first 199 fill the title, and the other 55 go to the author.
  for (int c = 1; c <= 255; ++c) {
    if (c != '\n') every += static_cast<char>(c);
  }
  auto first = NewTable();
  first->FreeSlots()[0] = MakeBook(0, every.substr(0, 199), every.substr(199));
  first->Append(1);
  for (int round = 0; round < 200; ++round) {
    // The first round takes over the table with the special book, which leaves first empty, so it
    // must not be used after that. The random count may be 0; then the export is a header alone
    // and the import must add nothing.
    const auto table = round == 0 ? std::move(first) : RandomTable(random, books(random), 0);
    auto back = NewTable();
    const ImportReport r = ImportCsv(ExportTable(*table, CsvStyle::kPlain), {}, *back);
    ASSERT_EQ(r.errors, 0) << Joined(r.lines);
    ASSERT_EQ(Records(*back), Records(*table)) << "round " << round;
  }
}

TEST(CsvRoundTripTest, ExcelCopyDiffersOnlyByTheMarkBeforeFormulas) {
  std::mt19937 random(20260102);
  for (int round = 0; round < 50; ++round) {
    // One byte shorter, so that the mark still fits the field.
    const auto table = RandomTable(random, 40, 1);
    auto back = NewTable();
    // Imports with default options, so the marks of the Excel form are read as ordinary text. The
    // byte order mark and the CRLF line ends must still leave no trace in the records.
    const ImportReport r = ImportCsv(ExportTable(*table, CsvStyle::kExcel), {}, *back);
    ASSERT_EQ(r.errors, 0) << Joined(r.lines);
    ASSERT_EQ(back->Count(), table->Count());
    for (int p = 1; p <= table->Count(); ++p) {
      // Works on a copy, so the marks put in below do not change the table that the CSV came from.
      Book expected = table->At(p);
      for (char* text : {expected.title, expected.author, expected.publisher, expected.genre}) {
        // The check for an empty text has to come first: strchr also finds the NUL at the end of
        // its list, so an empty text would otherwise seem to need a mark.
        if (*text != '\0' && std::strchr("=+-@\t\r'", *text) != nullptr) {
          // Moves the text without its NUL. That is enough because the bytes behind the text are
          // zero already, and the shorter random texts leave one of them to end the longer result.
          std::memmove(text + 1, text, std::strlen(text));
          *text = '\'';
        }
      }
      ASSERT_EQ(Encoded(back->At(p)), Encoded(expected)) << "round " << round << " book " << p;
    }
  }
}

// What a spreadsheet gives back of the Excel form, saved as CSV again: no
// byte order mark, LF line ends, quotes only where needed, and each CR inside
// a text turned into a line break (LF or CRLF).
std::string AsASpreadsheetSavesIt(const std::string& excel, const char* line_break) {
  std::string out;
  bool quoted = false;
  // Starts at 3 to leave out the three bytes of the byte order mark.
  for (std::size_t i = 3; i < excel.size(); ++i) {
    const char c = excel[i];
    // A doubled quote flips this twice and so changes nothing in the end. The writer puts any text
    // with a CR in quotes, so a CR met while this is false can only belong to a line end.
    if (c == '"') quoted = !quoted;
    if (c == '\r' && !quoted) continue;  // the CR of a CRLF line end
    out += c == '\r' ? line_break : std::string(1, c);
  }
  return out;
}

// The random texts never hold an LF, so each line break found inside quotes must stand for a CR
// that the spreadsheet changed. That is what makes the way back exact for all three forms of the
// CSV.
TEST(CsvRoundTripTest, ExcelImportUndoesTheExcelExportByteForByte) {
  std::mt19937 random(20260103);
  ImportOptions excel;
  excel.excel = true;
  for (int round = 0; round < 50; ++round) {
    // Full length: a mark must not push a text over its field's size.
    const auto table = RandomTable(random, 40, 0);
    const std::string csv = ExportTable(*table, CsvStyle::kExcel);
    for (const std::string& back_csv :
         {csv, AsASpreadsheetSavesIt(csv, "\n"), AsASpreadsheetSavesIt(csv, "\r\n")}) {
      auto back = NewTable();
      const ImportReport r = ImportCsv(back_csv, excel, *back);
      ASSERT_EQ(r.errors, 0) << Joined(r.lines);
      ASSERT_EQ(Records(*back), Records(*table)) << "round " << round;
    }
  }
}

// The size is checked after the mark is off: "'=" and 198 letters are 200 bytes in the file but
// 199 in the record. In "trail\r\n\n" the CRLF counts as one line break and the LF as another, so
// two CRs are stored. A mark with nothing behind it leaves an empty text, which is fine for an
// author.
TEST(CsvRoundTripTest, ExcelImportTakesOffOneMarkAndReadsLineBreaksAsCr) {
  ImportOptions excel;
  excel.excel = true;
  const AcceptCase cases[] = {
      {"one mark off, in every text field",
       "title,author,publisher,genre\n'=1+2,'-,'@x,'+\n",
       {{1, "=1+2", "-", "@x", "+"}}},
      {"only one of two marks", "title,author\n''kept,'\n", {{1, "'kept", "", "", ""}}},
      {"a mark only at the start", "title,author\nit's,a'\n", {{1, "it's", "a'", "", ""}}},
      {"a mark inside quotes", "title,author\n\"'=a,b\",\"'\"\"\"\n", {{1, "=a,b", "\"", "", ""}}},
      {"line breaks inside quotes, LF or CRLF",
       "title,author,genre\r\n\"a\nb\",\"'\r\nx\",\"trail\r\n\n\"\r\n",
       {{1, "a\rb", "\rx", "", "trail\r\r"}}},
      {"a CR inside quotes stays", "title\n\"a\rb\"\n", {{1, "a\rb", "", "", ""}}},
      {"numbers as they are", "title,pages,edition\nT,412, 7\n", {{1, "T", "", "", "", 0, 7, 412}}},
      {"a full-length text with its mark",
       "title,author\n'=" + std::string(198, 'T') + ",'" + std::string(149, '\'') + "\n",
       {{1, "=" + std::string(198, 'T'), std::string(149, '\''), "", ""}}},
  };
  for (const AcceptCase& c : cases) {
    const Imported i = Import(c.csv, excel);
    EXPECT_EQ(i.report.errors, 0) << c.what << "\n" << Joined(i.report.lines);
    EXPECT_EQ(Records(*i.table), Records(c.books)) << c.what;
  }
  // Without it, the marks stay, so a full-length text is one byte too long,
  // and a line break is refused.
  EXPECT_EQ(Joined(Errors(Import("title\n'" + std::string(199, 'T') + "\n").report)),
            "in.csv:2:1: title: 200 bytes, more than the 199 it can hold\n");
  // Both marks stay here, while the same text in the cases above loses one.
  EXPECT_EQ(Records(*Import("title\n''kept\n").table), Records({{1, "''kept", "", "", ""}}));
  EXPECT_EQ(Joined(Errors(Import("title\n\"a\nb\"\n").report)),
            "in.csv:2:3: title: line break inside quotes; no book field can hold one\n");
  // Taken off, the mark leaves an empty title, which is refused as ever.
  EXPECT_EQ(Joined(Errors(Import("title\n'\n", excel).report)),
            "in.csv:2:1: title: empty; every book needs a title\n");
}

TEST(CsvRoundTripTest, TextWithALineBreakIsExportedButRefusedOnImport) {
  // Only a data file written elsewhere can hold one; the export keeps it,
  // and the import says where it is instead of reading something else.
  const std::vector<Book> books = {MakeBook(1, "two\nlines")};
  const std::string csv = Export(books, CsvStyle::kPlain);
  EXPECT_EQ(csv, std::string(kHeader) + "\n1,\"two\nlines\",,,,0,0,0\n");
  EXPECT_EQ(Import(csv).report.lines,
            std::vector<std::string>{
                "in.csv:2:7: title: line break inside quotes; no book field can hold one"});
}

}  // namespace
}  // namespace folioset
