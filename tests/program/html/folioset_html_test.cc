// folioset-html as users meet it: the real binary, its arguments, standard
// output, standard error, and the page it leaves with -o.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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

// Runs the binary in `dir`, where it looks for FOLIOSET.dat by default. A run that does not end is
// recorded as a failure but does not stop the test, so callers get a result either way.
RunResult RunHtml(const std::string& dir, const std::vector<std::string>& args,
                  RunOptions options = {}) {
  // 16 MiB, set after the caller's options are taken: a max_output passed in is overwritten, while
  // before_exec and the rest go through untouched.
  options.max_output = std::size_t{16} << 20;
  RunResult r = RunProgram(FOLIOSET_HTML_BINARY, args, dir, "", options);
  EXPECT_TRUE(r.exited) << "folioset-html did not end: " << r.errors;
  return r;
}

// Book 1 has an ampersand to escape and gives the row and the 310 pages the first test expects
// letter for letter; book 2 has markup in its title and author, with empty texts and zeros beside
// them. A change here must be carried into those expected strings.
std::vector<B> Sample() {
  return {{1, "The Hobbit", "J. R. R. Tolkien", "Allen & Unwin", "Fantasy", 1937, 1, 310},
          {2, "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "", "", 0, 0, 0}};
}

// gtest makes a new fixture object for each test, so each one starts in a directory of its own;
// the tests that compare the whole directory listing rely on that.
class HtmlProgramTest : public ::testing::Test {
 protected:
  std::string data() const { return dir_.File("FOLIOSET.dat"); }
  TempDir dir_;
};

TEST_F(HtmlProgramTest, WritesThePageToStandardOutputOrToAFileAlike) {
  WriteFile(data(), File(Sample()));
  const RunResult run = RunHtml(dir_.path(), {});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "");
  // rfind from position 0 can match only at index 0, so this asks whether the output starts with
  // the text. The same idiom is used for prefixes throughout.
  EXPECT_EQ(run.output.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(
      run.output.find("<tr><td>1</td><td>The Hobbit</td><td>J. R. R. Tolkien</td><td>Allen "
                      "&amp; Unwin</td><td>Fantasy</td><td>1937</td><td>1</td><td>310</td></tr>"),
      std::string::npos);
  EXPECT_NE(run.output.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
  EXPECT_EQ(run.output.substr(run.output.size() - 8), "</html>\n");

  // The first element spells out its type because a bare braced list has none for the loop to
  // deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "page.html"}, {"--output=page.html"}}) {
    ::unlink(dir_.File("page.html").c_str());
    // The page of the round before was just unlinked, so each spelling of the option has to create
    // the file itself.
    const RunResult to_file = RunHtml(dir_.path(), args);
    EXPECT_EQ(to_file.exit_status, 0);
    EXPECT_EQ(to_file.output, "");
    EXPECT_EQ(to_file.errors, "");
    EXPECT_SAME_BYTES(ReadFile(dir_.File("page.html")), run.output);
    // An exact listing, so that a temporary file left beside the page would fail too.
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"FOLIOSET.dat", "page.html"}));
  }
  const RunResult dash = RunHtml(dir_.path(), {"-o", "-"});
  EXPECT_SAME_BYTES(dash.output, run.output);

  // FOLIOSET.dat still holds two books, so a run that ignored --file could not report one book of
  // 310 pages.
  WriteFile(dir_.File("books.dat"), File({Sample()[0]}));
  const RunResult other = RunHtml(dir_.path(), {"--file", "books.dat"});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_NE(other.output.find("<p class=\"n\">1 book, 310 pages in all.</p>"), std::string::npos);
}

// A page replaced by -o keeps the old one's permission bits, as the data
// file does, and a new one gets the usual bits less the umask.
TEST_F(HtmlProgramTest, APageReplacedKeepsItsModeAndANewOneFollowsTheUmask) {
  WriteFile(data(), File(Sample()));
  WriteFile(dir_.File("old.html"), "old");
  // 0640 differs from the 0644 a new file gets under the umask below, so a mode that was kept can
  // be told from one made afresh.
  ASSERT_EQ(::chmod(dir_.File("old.html").c_str(), 0640), 0);
  RunOptions options;
  // Set in the child, so the result does not hang on the umask of whoever runs the tests: 0666
  // less 022 is 0644.
  options.before_exec = [] { ::umask(022); };
  EXPECT_EQ(RunHtml(dir_.path(), {"-o", "old.html"}, options).exit_status, 0);
  EXPECT_EQ(RunHtml(dir_.path(), {"-o", "new.html"}, options).exit_status, 0);
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("old.html").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the set-id and sticky bits along with the
  // permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(dir_.File("new.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFile(dir_.File("old.html")), ReadFile(dir_.File("new.html")));
}

// A write that fails part-way (here: a file size limit far below the page)
// leaves the old page whole and nothing beside it.
TEST_F(HtmlProgramTest, AFailedWriteLeavesTheOldPageWhole) {
  // Enough books to take the page well past the 64 KiB limit set below; a page that fitted would
  // be written and the test would prove nothing.
  WriteFile(data(), File(Numbered(2000)));
  const std::string old = "<!DOCTYPE html>\n<title>the page of yesterday</title>\n";
  WriteFile(dir_.File("page.html"), old);
  RunOptions options;
  options.before_exec = [] {
    // 65536 bytes, soft and hard. Beyond it the kernel raises SIGXFSZ, which ends a process by
    // default; a write returns "File too large" only where that signal does not kill, and the
    // status and message expected below depend on it.
    const struct rlimit limit = {64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult run = RunHtml(dir_.path(), {"-o", "page.html"}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.errors.find(": write: File too large; the page was not written\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.rfind("folioset-html: ", 0), 0u) << run.errors;
  EXPECT_SAME_BYTES(ReadFile(dir_.File("page.html")), old);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"FOLIOSET.dat", "page.html"}));
}

// Where no rename can replace the page (a directory the user may not
// write), it is written in place, and a write that fails part-way has
// already changed it: the reason says it may be torn, not that nothing was
// written.
TEST_F(HtmlProgramTest, APageWrittenInPlaceThatFailsSaysItMayBeTorn) {
  // Permission bits do not hold root back, so a root run has to become someone else for the
  // read-only directory to matter.
  const bool root = ::geteuid() == 0;
  WriteFile(data(), File(Numbered(2000)));
  const std::string old = "<!DOCTYPE html>\n<title>the page of yesterday</title>\n<p>" +
                          std::string(1000, 'x') + "</p>\n";
  const std::string page = dir_.File("page.html");
  WriteFile(page, old);
  // In a root run the page belongs to root and the program runs as 65534, so it needs write
  // permission for all; likewise the data file must be readable by all.
  ASSERT_EQ(::chmod(page.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(data().c_str(), 0644), 0);
  // Comes after the files are made: from here on a plain user can neither create nor rename
  // anything in the directory, though files in it can still be opened.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  struct Reopen {
    std::string dir;
    // Puts write permission back however the test returns, a failed ASSERT included. As a local it
    // is destroyed before the fixture's dir_, whose files a plain user could not otherwise remove.
    ~Reopen() { ::chmod(dir.c_str(), 0755); }
  } reopen{dir_.path()};
  RunOptions options;
  options.before_exec = [root] {
    // Root may write any directory: it plays another user.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      // _exit, so that the child does not run the exit handlers or flush the buffers it copied
      // from the test. The status 100 is checked for below, to tell this failure from the
      // program's own.
      _exit(100);
    }
    const struct rlimit limit = {64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  options.max_output = std::size_t{16} << 20;
  // Calls RunProgram itself because a root run uses a copy of the binary, which user 65534 may be
  // unable to reach in the build tree. That is why max_output is set by hand above.
  const RunResult run =
      RunProgram(root ? CopyForAnyone(FOLIOSET_HTML_BINARY) : FOLIOSET_HTML_BINARY,
                 {"-o", "page.html"}, dir_.path(), "", options);
  ASSERT_NE(run.exit_status, 100) << "cannot play another user";
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "folioset-html: page.html: write: File too large; it was being written in place and "
            "may now be torn\n");
  // What is left says it is cut short, whatever bytes follow.
  EXPECT_EQ(ReadFile(page).rfind("<!DOCTYPE html><meta charset=\"utf-8\"><title>Cut short</title>"
                                 "<p>This page was cut short while it was being written; write it "
                                 "again.</p><!--",
                                 0),
            0u);
}

TEST_F(HtmlProgramTest, APageThatCannotBeMadeIsStatusOneWithTheReason) {
  WriteFile(data(), File(Sample()));
  ASSERT_EQ(::mkdir(dir_.File("dir.html").c_str(), 0755), 0);
  // The first reason is pinned down to its error text; for a directory in the page's place only
  // the ending is.
  const std::pair<std::string, std::string> cases[] = {
      {"no/such/dir/page.html", "No such file or directory; the page was not written\n"},
      {"dir.html", "; the page was not written\n"},
  };
  for (const auto& [page, reason] : cases) {
    const RunResult run = RunHtml(dir_.path(), {"-o", page});
    EXPECT_EQ(run.exit_status, 1) << page;
    EXPECT_EQ(run.output, "") << page;
    EXPECT_EQ(run.errors.rfind("folioset-html: ", 0), 0u) << run.errors;
    // The first newline is also the last byte, hence one line. With no output at all both sides
    // would be npos and agree, so it is the prefix check above that catches silence.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line: " << run.errors;
    EXPECT_NE(run.errors.find(reason), std::string::npos) << run.errors;
  }
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"FOLIOSET.dat", "dir.html"}));
}

TEST_F(HtmlProgramTest, NeverWritesThePageOverTheDataFile) {
  const std::string before = File(Sample());
  WriteFile(data(), before);
  // The link's target is relative, so it resolves inside the test's directory. The three names
  // lead to one file, which comparing names as text would not show.
  ASSERT_EQ(::symlink("FOLIOSET.dat", dir_.File("link.html").c_str()), 0);
  for (const char* page : {"FOLIOSET.dat", "./FOLIOSET.dat", "link.html"}) {
    const RunResult run = RunHtml(dir_.path(), {"-o", page});
    EXPECT_EQ(run.exit_status, 1) << page;
    EXPECT_EQ(run.errors, std::string("folioset-html: ") + page +
                              ": is the data file; the page was not written\n");
    EXPECT_SAME_BYTES(ReadFile(data()), before) << page;
  }
}

TEST_F(HtmlProgramTest, RefusesWhatTheProgramRefusesAndWritesNothing) {
  // In turn: no bytes, so not even a count; a count of one with no book after it; one past the
  // 5000 books another test has accepted; and all bits set, which is out of range read as signed
  // (-1) or unsigned.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Error reading count."},
      {Le32(1), "Error reading FOLIOSET data."},
      {Le32(5001), "Invalid count in FOLIOSET file."},
      {Le32(0xFFFFFFFFu), "Invalid count in FOLIOSET file."},
  };
  for (const auto& [bytes, message] : cases) {
    WriteFile(data(), bytes);
    // Both ways out are tried, so a refusal may leave neither part of a page on standard output
    // nor a file behind.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "page.html"}}) {
      const RunResult run = RunHtml(dir_.path(), args);
      EXPECT_EQ(run.exit_status, 1) << message;
      EXPECT_SAME_BYTES(run.output, "") << message;
      EXPECT_NE(run.errors.find("folioset-html: FOLIOSET.dat: " + message + "\n"),
                std::string::npos)
          << run.errors;
      EXPECT_FALSE(Exists(dir_.File("page.html")));
      EXPECT_SAME_BYTES(ReadFile(data()), bytes);
    }
  }
}

TEST_F(HtmlProgramTest, NamesEachTextThatIsNotUtf8) {
  // The texts are title, author, publisher and genre. 0xe9 opens a sequence that never continues,
  // and so does the last 0xc3, after a valid e-acute; ed a0 80 encodes a surrogate, and c0 af is
  // an overlong slash. "ok \xc3\xa9" is valid and must not be named.
  std::vector<B> books = {{1, "caf\xe9", "ok \xc3\xa9", "", "\xc3\xa9\xc3"},
                          {2, "fine", "\xed\xa0\x80 surrogate", "\xc0\xaf", ""}};
  books[1].number = 7;  // named by the number stored, as the page shows it
  WriteFile(data(), File(books));
  const RunResult run = RunHtml(dir_.path(), {});
  EXPECT_EQ(run.exit_status, 0);
  // Bytes count from 1, books go in file order and texts in field order. One line per text, even
  // where several bytes are wrong, as in book 7's author. The status above stays 0: a bad text is
  // reported, not refused.
  EXPECT_EQ(run.errors,
            "folioset-html: FOLIOSET.dat: book 1: title: byte 4 (0xe9) is not UTF-8; the page "
            "shows U+FFFD there\n"
            "folioset-html: FOLIOSET.dat: book 1: genre: byte 3 (0xc3) is not UTF-8; the page "
            "shows U+FFFD there\n"
            "folioset-html: FOLIOSET.dat: book 7: author: byte 1 (0xed) is not UTF-8; the page "
            "shows U+FFFD there\n"
            "folioset-html: FOLIOSET.dat: book 7: publisher: byte 1 (0xc0) is not UTF-8; the page "
            "shows U+FFFD there\n");
  // ef bf bd is U+FFFD in UTF-8.
  EXPECT_NE(run.output.find("<td>caf\xef\xbf\xbd</td>"), std::string::npos);

  std::vector<B> many = Numbered(30);
  for (B& b : many) b.title = b.author = "\xff";  // 60 texts
  WriteFile(data(), File(many));
  const RunResult capped = RunHtml(dir_.path(), {});
  EXPECT_EQ(capped.exit_status, 0);
  // At most 50 texts are named. With two in each book the 50th is the author of book 25 (25 x 2),
  // and the 10 left of the 60 are summed up in the last line.
  EXPECT_EQ(Occurrences(capped.errors, "is not UTF-8"), 50) << capped.errors;
  EXPECT_TRUE(EndsWith(capped.errors,
                       "FOLIOSET.dat: book 25: author: byte 1 (0xff) is not UTF-8; the page shows "
                       "U+FFFD there\n"
                       "folioset-html: FOLIOSET.dat: 10 more texts not UTF-8\n"))
      << capped.errors;
}

TEST_F(HtmlProgramTest, SaysWhenStandardOutputCannotBeWritten) {
  WriteFile(data(), File(Sample()));
  RunOptions options;
  // Every write to /dev/full fails with "No space left on device". It takes the place of
  // descriptor 1 in the child alone, so standard error is still captured.
  options.before_exec = [] { ::dup2(::open("/dev/full", O_WRONLY), 1); };
  const RunResult run = RunHtml(dir_.path(), {}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "folioset-html: standard output: write: No space left on device\n");
}

// ---- Another user's link or file in a shared directory ----

constexpr uid_t kUser = 65534;   // runs folioset-html
constexpr uid_t kOther = 65533;  // plants what it finds
constexpr uid_t kDirOwner = 0;   // owns the shared directory

// Also settles where the outcome is read back: from the notes for a link, from the page itself for
// a file.
enum class Planted { kLink, kFile };

// One row of the table at the end. `name` becomes part of the gtest name, so it must be unique and
// made of letters and digits.
struct SharedCase {
  const char* name;
  Planted planted;
  uid_t owner;  // of the link or the file planted as the page
  bool sticky;  // the shared directory is sticky (1777) or only open to all (0777)
  // The end of the one line said, or empty where the page is written.
  const char* refused;
};

// gtest finds this by argument-dependent lookup, so it must stay in SharedCase's namespace;
// without it a failure would print the struct as raw bytes.
void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class SharedDirectory : public ::testing::TestWithParam<SharedCase> {};

// As the kernel follows a link or opens a file for a plain `> page` there:
// another user's link in a sticky directory open to all is not followed (the
// user's own file it aims at stays as it was), another user's file there is
// not written (the page would be theirs, or anyone's, to read); the user's
// own, and the directory owner's, are.
TEST_P(SharedDirectory, TakesThePageAsTheKernelWouldAPlainWrite) {
  const SharedCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play other users";
  TempDir dir;
  // Lets kUser pass through to home and shared, whatever mode the temporary directory was made
  // with.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The user's own directory: the data file and the notes a link aims at.
  const std::string home = dir.File("home");
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chown(shared.c_str(), kDirOwner, kDirOwner), 0);
  // chmod, because the mode given to mkdir is cut by the umask, which could take away the write
  // bits for others that the case is about.
  ASSERT_EQ(::chmod(shared.c_str(), c.sticky ? 01777 : 0777), 0);
  WriteFile(home + "/FOLIOSET.dat", File(Sample()));
  const std::string notes = home + "/notes.txt";
  const std::string kept = "my own notes\n";
  WriteFile(notes, kept);
  for (const std::string& f : {home + "/FOLIOSET.dat", notes}) {
    // The test writes these files as root, and home is closed to others, so they must be handed
    // over for the program to read the data and write through the link.
    ASSERT_EQ(::chown(f.c_str(), kUser, kUser), 0);
  }
  const std::string page = shared + "/books.html";
  if (c.planted == Planted::kLink) {
    ASSERT_EQ(::symlink(notes.c_str(), page.c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the notes instead.
    ASSERT_EQ(::lchown(page.c_str(), c.owner, c.owner), 0);
  } else {
    WriteFile(page, "");
    ASSERT_EQ(::chown(page.c_str(), c.owner, c.owner), 0);
    // Open to all, so the permission bits never stop kUser: a refusal can come only from the rule
    // on who owns the file in a sticky directory.
    ASSERT_EQ(::chmod(page.c_str(), 0666), 0);
  }
  RunOptions options;
  options.before_exec = [] {
    // Groups first and the user last: once setuid has given up root, the other two calls would
    // fail.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) _exit(100);
  };
  options.max_output = std::size_t{16} << 20;
  // Runs in home, where the default data file is found, so the page has to be given by its full
  // path.
  const RunResult run =
      RunProgram(CopyForAnyone(FOLIOSET_HTML_BINARY), {"-o", page}, home, "", options);
  ASSERT_NE(run.exit_status, 100) << "cannot become user " << kUser;
  const std::string written = c.planted == Planted::kLink ? notes : page;
  if (*c.refused != '\0') {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
              "folioset-html: " + page + ": " + c.refused + "; the page was not written\n");
    // A refusal must leave what was there: the notes as written, or the planted file still empty.
    EXPECT_SAME_BYTES(ReadFile(written), c.planted == Planted::kLink ? kept : "");
  } else {
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(ReadFile(written).rfind("<!DOCTYPE html>", 0), 0u);
  }
}

// A refusal takes three things: a sticky directory, an owner who is not kUser (65534), and one who
// is not the directory's owner (0). Owner 65533 with `sticky` true is refused; the same link or
// file with `sticky` false is taken, and so is owner 0 in the sticky directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDirectory,
    ::testing::Values(
        SharedCase{"AnotherUsersLink", Planted::kLink, kOther, true,
                   "another user's link in a sticky world-writable directory, not followed"},
        SharedCase{"TheUsersOwnLink", Planted::kLink, kUser, true, ""},
        SharedCase{"TheDirectoryOwnersLink", Planted::kLink, kDirOwner, true, ""},
        SharedCase{"AnotherUsersLinkWhereNotSticky", Planted::kLink, kOther, false, ""},
        SharedCase{"AnotherUsersFile", Planted::kFile, kOther, true,
                   "another user's file in a sticky world-writable directory"},
        SharedCase{"TheDirectoryOwnersFile", Planted::kFile, kDirOwner, true, ""},
        SharedCase{"AnotherUsersFileWhereNotSticky", Planted::kFile, kOther, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HtmlProgramTest, UsageErrorsAreStatusTwoAndWriteNothing) {
  WriteFile(data(), File(Sample()));
  // Too many files, unknown options, options with their value absent, and empty values. In the
  // last case -o takes "a", which leaves two files where the usage allows one.
  const std::vector<std::string> cases[] = {
      {"a", "b"}, {"-x"},     {"--bogus"}, {"-f"},
      {"-o"},     {"-f", ""}, {"-o", ""},  {"-o", "a", "b", "c"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    const RunResult run = RunHtml(dir_.path(), args);
    EXPECT_EQ(run.exit_status, 2) << shown;
    EXPECT_SAME_BYTES(run.output, "") << shown;
    EXPECT_EQ(run.errors.rfind("folioset-html: ", 0), 0u) << shown << "\n" << run.errors;
    // The leading newline requires a line with the reason before the usage.
    EXPECT_TRUE(EndsWith(run.errors,
                         "\nusage: folioset-html [-o PAGE] [FILE]\n"
                         "Try 'folioset-html --help' for more information.\n"))
        << shown << "\n"
        << run.errors;
    // No page under any of the names given, such as "a".
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"FOLIOSET.dat"}) << shown;
  }
  const RunResult help = RunHtml(dir_.path(), {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.output.rfind("usage: folioset-html [-o PAGE] [FILE]\n", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("folioset-html(1)"), std::string::npos);
  EXPECT_EQ(help.errors, "");
  const RunResult version = RunHtml(dir_.path(), {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // FOLIOSET_VERSION is a string literal joined to its neighbours at compile time; the newline
  // after it makes sure nothing follows the version.
  EXPECT_EQ(version.output.rfind("folioset-html (folioset) " FOLIOSET_VERSION "\n", 0), 0u)
      << version.output;
}

// An HTML checker reads the pages the program writes: the empty list, one
// book, hostile texts and 5000 books (a long list, its rows numbered for a
// screen reader) without an error or a warning.
TEST_F(HtmlProgramTest, TidyFindsNothingToSayAboutThePage) {
  const char* tidy = "/usr/bin/tidy";
  if (::access(tidy, X_OK) != 0) {
    GTEST_SKIP()
        << "tidy is not installed, so no HTML checker reads the page: apt-get install tidy";
  }
  std::vector<B> many;
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    // Every seventh book has year 0 and the others 1800 to 2029: book 7 gets 0, book 8 gets 1808
    // and genre G8. The publisher carries a bare carriage return, and the title needs escaping.
    many.push_back({i, "Title <" + std::to_string(i) + "> & \"more\"", "Author's", "P\rQ",
                    "G" + std::to_string(i % 30), i % 7 == 0 ? 0 : 1800 + i % 230, 1, i});
  }
  // The hostile book adds what escaping alone does not settle: a byte that is not UTF-8, the
  // control character 0x01, and c2 85, which is valid UTF-8 for the control character U+0085.
  const std::pair<const char*, std::vector<B>> cases[] = {
      {"empty", {}},
      {"one book", {{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412}}},
      {"hostile",
       {{1, "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "caf\xe9 \x01",
         "\xc2\x85", 0, 0, 0}}},
      {"5000 books", many},
  };
  for (const auto& [name, books] : cases) {
    WriteFile(data(), File(books));
    const RunResult page = RunHtml(dir_.path(), {"-o", "page.html"});
    // Stops the test here, as there would be no new page to check and tidy could be reading the
    // one from the case before.
    ASSERT_EQ(page.exit_status, 0) << name << ": " << page.errors;
    RunOptions options;
    options.timeout_seconds = 120;
    const RunResult r = RunProgram(tidy, {"-q", "-e", "--show-warnings", "yes", "page.html"},
                                   dir_.path(), "", options);
    // Debian's tidy predates ARIA 1.1 and takes its table attributes, valid
    // HTML, for proprietary: the only warnings let pass.
    std::string errors;
    for (std::size_t at = 0; at < r.errors.size();) {
      // A last line without a newline gives npos, which min turns into the end of the text; `at`
      // then moves past the end and the loop stops.
      const std::size_t nl = std::min(r.errors.find('\n', at), r.errors.size());
      const std::string line = r.errors.substr(at, nl - at);
      if (line.find("proprietary attribute \"aria-rowcount\"") == std::string::npos &&
          line.find("proprietary attribute \"aria-rowindex\"") == std::string::npos) {
        errors += line + "\n";
      }
      at = nl + 1;
    }
    EXPECT_EQ(errors, "") << name;
    // tidy exits with 1 for warnings and 0 for none. If lines were let pass, `errors` is shorter
    // than what tidy said, so 1 is expected; if tidy said nothing, both sizes are 0 and so must
    // the status be.
    EXPECT_EQ(r.exit_status, errors.size() < r.errors.size() ? 1 : 0) << name;
  }
}

}  // namespace
}  // namespace folioset::testing
