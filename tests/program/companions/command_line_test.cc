// What the three companions share of their command lines and of the data
// file, run as users run them: tables over the programs, so that no
// companion is left out and none says a thing its neighbour says otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

struct Companion {
  const char* name;
  const char* path;
};

const Companion kCompanions[] = {{"folioset-csv", FOLIOSET_CSV_BINARY},
                                 {"folioset-check", FOLIOSET_CHECK_BINARY},
                                 {"folioset-html", FOLIOSET_HTML_BINARY}};

// Where standard output goes, and the reason a write there fails.
struct Sink {
  const char* name;
  bool closed;  // else /dev/full
  const char* reason;
};

const Sink kSinks[] = {{"full", false, "No space left on device"},
                       {"closed", true, "Bad file descriptor"}};

// --help and --version write only to standard output; where it cannot be
// written (a full disk, a closed descriptor), they fail as any output that
// cannot be written does: status 1 and the reason on standard error, not a
// status 0 with nothing shown.
TEST(CompanionOutput, HelpAndVersionFailWhereStandardOutputCannotBeWritten) {
  TempDir dir;
  for (const Companion& program : kCompanions) {
    for (const Sink& sink : kSinks) {
      for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(std::string(program.name) + " " + option + " to a " + sink.name + " output");
        RunOptions options;
        const bool closed = sink.closed;
        options.before_exec = [closed] {
          if (closed) {
            ::close(1);
          } else {
            ::dup2(::open("/dev/full", O_WRONLY), 1);
          }
        };
        const RunResult r = RunProgram(program.path, {option}, dir.path(), "", options);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.errors,
                  std::string(program.name) + ": standard output: write: " + sink.reason + "\n");
      }
    }
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The companions that read the list, each given a data file that is not
// there, by default, by -f and (where one is taken) as an operand: a backup,
// a check or a page of a mistyped name must fail, not leave an empty export,
// a pass or a page of no books. Nothing is written, not even an output file.
TEST(CompanionDataFile, OneThatIsNotThereIsAnErrorThatWritesNothing) {
  struct Case {
    const char* program;
    const char* path;
    std::vector<std::string> args;
    const char* file;  // as the message names it
  } cases[] = {
      {"folioset-csv", FOLIOSET_CSV_BINARY, {"export"}, "FOLIOSET.dat"},
      {"folioset-csv", FOLIOSET_CSV_BINARY, {"export", "-f", "books.dat"}, "books.dat"},
      {"folioset-csv", FOLIOSET_CSV_BINARY, {"export", "-o", "books.csv"}, "FOLIOSET.dat"},
      {"folioset-csv",
       FOLIOSET_CSV_BINARY,
       {"export", "--excel", "-f", "x/books.dat"},
       "x/books.dat"},
      {"folioset-check", FOLIOSET_CHECK_BINARY, {}, "FOLIOSET.dat"},
      {"folioset-check", FOLIOSET_CHECK_BINARY, {"books.dat"}, "books.dat"},
      {"folioset-check", FOLIOSET_CHECK_BINARY, {"--repair", "-f", "books.dat"}, "books.dat"},
      {"folioset-html", FOLIOSET_HTML_BINARY, {}, "FOLIOSET.dat"},
      {"folioset-html", FOLIOSET_HTML_BINARY, {"books.dat"}, "books.dat"},
      {"folioset-html", FOLIOSET_HTML_BINARY, {"-f", "books.dat", "-o", "page.html"}, "books.dat"},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    TempDir dir;
    const RunResult r = RunProgram(c.path, c.args, dir.path(), "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_SAME_BYTES(r.output, "");
    EXPECT_EQ(r.errors, std::string(c.program) + ": " + c.file + ": not on disk\n");
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }

  // What makes a list still starts one: folioset-csv import, as folioset.
  TempDir dir;
  const RunResult r = RunProgram(FOLIOSET_CSV_BINARY, {"import"}, dir.path(), "title\nDune\n");
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_EQ(r.errors,
            "folioset-csv: <stdin>:1: note: no column for author, publisher, genre, "
            "copyright, edition, pages; books get empty text or 0 there\n"
            "folioset-csv: added 1 book from <stdin>; FOLIOSET.dat now holds 1 book\n");
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File({{1, "Dune", "", "", ""}}));
}

// folioset-check and folioset-html take the data file alike: as an operand
// or by -f, never both, and one at most, each misuse refused in the same
// words with status 2 and nothing written.
TEST(CompanionDataFile, CheckAndPageNameItAlike) {
  const struct {
    const char* name;
    const char* path;
    const char* shows;  // in what it writes of books.dat
  } takers[] = {{"folioset-check", FOLIOSET_CHECK_BINARY,
                 "books.dat: sound: folioset loads it with 2 books\n"},
                {"folioset-html", FOLIOSET_HTML_BINARY, "<td>Title 2</td>"}};
  TempDir dir;
  const std::string books = File(Numbered(2));
  WriteFile(dir.File("books.dat"), books);
  for (const auto& program : takers) {
    SCOPED_TRACE(program.name);
    // The operand and -f read the same file, and the default is not read.
    const RunResult by_operand = RunProgram(program.path, {"books.dat"}, dir.path(), "");
    const RunResult by_option = RunProgram(program.path, {"-f", "books.dat"}, dir.path(), "");
    EXPECT_EQ(by_operand.exit_status, 0) << by_operand.errors;
    EXPECT_EQ(by_operand.errors, "");
    EXPECT_SAME_BYTES(by_operand.output, by_option.output);
    EXPECT_NE(by_operand.output.find(program.shows), std::string::npos) << by_operand.output;
    const struct {
      std::vector<std::string> args;
      std::string problem;
    } misuses[] = {
        {{"-f", "books.dat", "other.dat"}, "unexpected 'other.dat': the file is named with -f"},
        {{"books.dat", "other.dat"}, "unexpected 'other.dat': one file at most"},
        {{""}, "the file name is empty"},
        {{"-f", ""}, "-f needs a file name"},
    };
    for (const auto& m : misuses) {
      SCOPED_TRACE(m.problem);
      const RunResult r = RunProgram(program.path, m.args, dir.path(), "");
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_SAME_BYTES(r.output, "");
      EXPECT_EQ(
          r.errors.rfind(
              std::string(program.name) + ": " + m.problem + "\nusage: " + program.name + " ", 0),
          0u)
          << r.errors;
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"books.dat"});
    EXPECT_SAME_BYTES(ReadFile(dir.File("books.dat")), books);
  }
}

// The data file's identity, to the nanosecond: a save of any kind (a rename
// gives a new inode, a write in place new times) changes it.
struct Identity {
  ino_t inode;
  timespec modified, changed;
  bool operator==(const Identity& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim, st.st_ctim};
}

// folioset-csv import as scripts meet it: a plain import that doubles books
// adds them all and says how many, naming the two ways that do not; one that
// doubles none says nothing of it; --only-new with nothing new saves nothing
// at all; a data file given where a CSV goes is named for what it is.
TEST(CompanionDataFile, ImportSaysWhatItDoublesAndSavesNothingForNothing) {
  const B x = {1, "X", "a", "p", "g", 1, 2, 3};
  const B y = {2, "Y", "a", "p", "g", 1, 2, 3};
  const B z = {3, "Z", "a", "p", "g", 1, 2, 3};
  const std::string header = "title,author,publisher,genre,copyright,edition,pages\n";
  const std::string xr = "X,a,p,g,1,2,3\n", yr = "Y,a,p,g,1,2,3\n", zr = "Z,a,p,g,1,2,3\n";
  const std::string tail =
      "; --only-new adds only the books a list lacks, --replace makes the "
      "books imported the whole list\n";
  struct Case {
    const char* what;
    std::vector<B> list;
    std::vector<std::string> args;
    std::string csv;
    std::string said;  // after the program's name, every line
    int kept;          // books of the list in the file after: -1 for the list unchanged
  } cases[] = {
      {"one of three doubled",
       {x, y},
       {"import"},
       header + zr + xr + zr,
       "1 of the 3 books from <stdin> was in FOLIOSET.dat already and is there twice now" + tail +
           "folioset-csv: added 3 books from <stdin>; FOLIOSET.dat now holds 5 books\n",
       5},
      // A book the list holds twice covers two of the CSV's, not three.
      {"as often as the list holds them",
       {x, x, y},
       {"import"},
       header + xr + xr + xr + zr,
       "2 of the 4 books from <stdin> were in FOLIOSET.dat already and are there twice now" + tail +
           "folioset-csv: added 4 books from <stdin>; FOLIOSET.dat now holds 7 books\n",
       7},
      {"all of them, in a dry run",
       {x, y},
       {"import", "--dry-run"},
       header + yr + xr,
       "all 2 books from <stdin> are in FOLIOSET.dat already and would be there twice" + tail +
           "folioset-csv: dry run: 2 books from <stdin> would be added; FOLIOSET.dat would hold "
           "4 books; nothing changed\n",
       -1},
      {"none doubled",
       {x},
       {"import"},
       header + yr,
       "added 1 book from <stdin>; FOLIOSET.dat now holds 2 books\n",
       2},
      {"--only-new, nothing new",
       {x, y},
       {"import", "--only-new"},
       header + yr + xr,
       "added 0 books from <stdin> (2 already in FOLIOSET.dat skipped); FOLIOSET.dat is "
       "unchanged, with 2 books\n",
       -1},
      {"--only-new, nothing at all",
       {x, y},
       {"import", "--only-new"},
       header,
       "added 0 books from <stdin> (0 already in FOLIOSET.dat skipped); FOLIOSET.dat is "
       "unchanged, with 2 books\n",
       -1},
      {"a data file as the CSV",
       {x},
       {"import", "other.dat"},
       "",
       "other.dat: a folioset data file, not a CSV; name a data file with -f, and bring in its "
       "books with 'folioset-csv export -f other.dat | folioset-csv import'; nothing imported, "
       "FOLIOSET.dat is unchanged\n",
       -1},
      {"a data file on standard input",
       {x},
       {"import", "--only-new"},
       File({y, z}),
       "<stdin>: a folioset data file, not a CSV; name a data file with -f, and bring in its "
       "books with 'folioset-csv export -f FILE | folioset-csv import'; nothing imported, "
       "FOLIOSET.dat is unchanged\n",
       -1},
      {"an empty data file as the CSV",
       {x},
       {"import"},
       Le32(0),
       "<stdin>: a folioset data file, not a CSV; name a data file with -f, and bring in its "
       "books with 'folioset-csv export -f FILE | folioset-csv import'; nothing imported, "
       "FOLIOSET.dat is unchanged\n",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = dir.File("FOLIOSET.dat");
    const std::string old = File(c.list);
    WriteFile(data, old);
    WriteFile(dir.File("other.dat"), File({y, z}));
    // Times long past, so that a write in place cannot keep them by chance.
    const timespec past[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), past, 0), 0);
    const Identity before = IdentityOf(data);
    const RunResult r = RunProgram(FOLIOSET_CSV_BINARY, c.args, dir.path(), c.csv);
    const bool refused = c.said.find("nothing imported") != std::string::npos;
    EXPECT_EQ(r.exit_status, refused ? 1 : 0);
    EXPECT_EQ(r.errors, "folioset-csv: " + c.said);
    EXPECT_SAME_BYTES(r.output, "");
    if (c.kept < 0) {
      EXPECT_SAME_BYTES(ReadFile(data), old);
      EXPECT_TRUE(IdentityOf(data) == before) << "the data file was saved";
    } else {
      EXPECT_EQ(ReadFile(data).size(), 4 + 608 * static_cast<std::size_t>(c.kept));
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"FOLIOSET.dat", "other.dat"}));
  }
}

}  // namespace
}  // namespace folioset::testing
