// The program from start to save and quit, driven through pipes and a
// pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include "books_fixture.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// A stored book with only a title, and `fill` in the bytes without meaning.
std::string Record(std::uint32_t number, const std::string& title, char fill) {
  return Record(B{number, title, "", "", "", 1999, 2, 4294967295u}, fill);
}

struct Script {
  const char* name;
  std::string input;
  std::string output;  // after the load message
  int exit_status;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class MenuScript : public ::testing::TestWithParam<Script> {};

TEST_P(MenuScript, GivesExactlyThisDialogue) {
  TempDir dir;
  const RunResult r = RunScript(dir.path(), GetParam().input);
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, GetParam().exit_status);
  EXPECT_SAME_BYTES(r.output, kNoFile + GetParam().output);
  // Nothing went wrong, so there is nothing to say on standard error.
  EXPECT_EQ(r.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuScript,
    ::testing::Values(
        Script{"EndOfInputAtOnce", "", kEnd, 0},
        Script{"InvalidSelectionsOnlyRepeatThePrompt", "8\n0\n-1\nabc\n\n",
               kMenu + kChoose + "\n" + kChoose + "\n" + kChoose + "\n" + kChoose + "\n" + kChoose +
                   "\n" + kChoose + "\n",
               0},
        Script{"SaveThenQuit", "6\n7\ny\n", Menu() + kSaved + Menu() + kQuit + "y\n", 0},
        Script{"UpperCaseYes", "7\nY\n", Menu() + kQuit + "Y\n", 0},
        Script{"NoReturnsToTheMenu", "7\nn\n7\nN\n7\ny\n",
               Menu() + kQuit + "n\n\n" + Menu() + kQuit + "N\n\n" + Menu() + kQuit + "y\n", 0},
        Script{"OtherKeysAskAgain", "7\nx\n\nyes\n",
               Menu() + kQuit + "x\n" + kQuit + "\n\n" + kQuit + "y\n", 0},
        Script{"EndOfInputAtTheQuestion", "7\n", Menu() + kQuit + "\n", 0},
        Script{"SelectionByStrtolRules", "3x\n\n 5\n6 and more\n",
               Menu() + "Enter keyword(s) for search: \n" + Menu() + Menu() + kSaved + kEnd, 0},
        Script{"LastLineWithoutNewline", "6", Menu() + kSaved + kEnd, 0},
        Script{"OverlongSelectionDoesNotSpill", std::string(300, '9') + "6\n" + "6\n",
               kMenu + kChoose + "\n" + kChoose + "\n" + kSaved + kEnd, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, WritesBackAHandMadeFileUnchanged) {
  TempDir dir;
  const std::string records = Record(42, "Stored", 'z') + Record(7, "Other", '\0');
  WriteFile(dir.File("FOLIOSET.dat"), Le32(2) + records + "trailing");
  const RunResult r = RunScript(dir.path(), "6\n");
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() + kSaved + kEnd);
  EXPECT_EQ(r.errors,
            "folioset: FOLIOSET.dat: 8 bytes after the last record are not read; the next save "
            "drops them\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), Le32(2) + records);
}

struct BadStart {
  const char* name;
  std::string file;
  std::string message;
  std::string reason;  // after "folioset: FOLIOSET.dat: " on standard error
  bool whole_records;  // whether folioset-check would get books back
};

void PrintTo(const BadStart& s, std::ostream* os) { *os << s.name; }

class RefusedFile : public ::testing::TestWithParam<BadStart> {};

TEST_P(RefusedFile, EndsWithStatusOneAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), GetParam().file);
  const RunResult r = RunScript(dir.path(), "6\n7\ny\n");
  EXPECT_SAME_BYTES(r.output, GetParam().message);
  EXPECT_EQ(r.errors,
            "folioset: FOLIOSET.dat: " + GetParam().reason +
                (GetParam().whole_records ? "; folioset-check --repair keeps the whole records\n"
                                          : "\n"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFile,
    ::testing::Values(
        BadStart{"Empty", "", "Error reading count.\n\n",
                 "the file ends after 0 of the count's 4 bytes", false},
        BadStart{"CutCount", std::string("\x01\x00\x00", 3), "Error reading count.\n\n",
                 "the file ends after 3 of the count's 4 bytes", false},
        BadStart{"Short", Le32(2) + Record(1, "A", 0), "Error reading FOLIOSET data.\n\n",
                 "the file ends after 1 of its 2 records", true},
        BadStart{"ShortByAByte", Le32(1) + Record(1, "A", 0).substr(1),
                 "Error reading FOLIOSET data.\n\n", "the file ends after 0 of its 1 records",
                 false},
        BadStart{"Negative", Le32(0xFFFFFFFFu), "Invalid count in FOLIOSET file.\n\n",
                 "count -1 is outside 0 to 5000", false},
        BadStart{"NegativeWithABook", Le32(0xFFFFFFFFu) + Record(1, "A", 0),
                 "Invalid count in FOLIOSET file.\n\n", "count -1 is outside 0 to 5000", true},
        BadStart{"TooMany", Le32(5001), "Invalid count in FOLIOSET file.\n\n",
                 "count 5001 is outside 0 to 5000", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO or a directory where the data file should be: refused at once, and
// never waited on or replaced.
TEST(Program, OnlyARegularFileIsReadOrReplaced) {
  for (const auto make : {+[](const char* p) { return ::mkfifo(p, 0644); },
                          +[](const char* p) { return ::mkdir(p, 0755); }}) {
    TempDir dir;
    ASSERT_EQ(make(dir.File("FOLIOSET.dat").c_str()), 0);
    RunOptions options;
    options.timeout_seconds = 5;
    const RunResult r = RunScript(dir.path(), "6\n", options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_SAME_BYTES(r.output, "Cannot open FOLIOSET file.\n\n");
    EXPECT_EQ(r.errors, "folioset: FOLIOSET.dat: not a regular file\n");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  }
}

TEST(Program, ASaveKeepsTheOwnerAndThePermissionBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  WriteFile(data, Le32(0));
  ASSERT_EQ(::chown(data.c_str(), 65534, 100), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0640), 0);
  const RunResult r = RunScript(dir.path(), "6\n");
  EXPECT_EQ(r.exit_status, 0);
  struct stat st;
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Program, AWriteProtectedFileIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play an ordinary user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string data = dir.File("FOLIOSET.dat");
  const std::string old = Le32(1) + Record(1, "Kept", 0);
  WriteFile(data, old);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0444), 0);
  RunOptions options;
  options.before_exec = [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
  };
  const RunResult r = RunProgram(CopyForAnyone(), {}, dir.path(), "4\n1\n", options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() +
                                  "Enter number to delete: \nSuccess deleting data.\n\n" +
                                  "Cannot open FOLIOSET file.\n\n");
  Kept kept;
  EXPECT_EQ(ApartFromKept(r.errors, &kept),
            "folioset: FOLIOSET.dat: open for writing: Permission denied\n");
  EXPECT_SAME_BYTES(ReadFile(data), old);
  // The run's books (none left after the delete) are kept beside the file.
  EXPECT_EQ(kept, Kept::kKept) << r.errors;
  const std::vector<std::string> books = TakeKeptBooks(dir.path());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_SAME_BYTES(books[0], Le32(0));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
}

TEST(Program, ACannotOpenFileSaysWhyOnStandardError) {
  TempDir dir;
  // A link to itself: it exists, but no open can ever reach a file.
  ASSERT_EQ(::symlink("FOLIOSET.dat", dir.File("FOLIOSET.dat").c_str()), 0);
  const RunResult r = RunScript(dir.path(), "6\n7\ny\n");
  EXPECT_SAME_BYTES(r.output, "Cannot open FOLIOSET file.\n\n");
  EXPECT_EQ(r.errors, "folioset: FOLIOSET.dat: open: Too many levels of symbolic links\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
}

TEST(Program, APipedScriptCostsAFewWritesNotOneALine) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(Numbered(3)));
  // Forty commands and over six hundred lines of output, in one read of the
  // input: output goes out only when the program is about to wait for more.
  std::string script;
  for (int i = 0; i < 20; ++i) script += "5\n3\nTitle 2\n";
  // The last search alone finds nothing; once its answer and the menu are
  // out, the program waits for more, and its count is read while it lives.
  script += "3\nNo such title\n";
  RunOptions options;
  options.later = {{kNotFound + kMenu + kChoose, ""}};
  const RunResult r = RunScript(dir.path(), script, options);
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_GT(std::count(r.output.begin(), r.output.end(), '\n'), 600);
  ASSERT_GE(r.write_calls, 1) << "no count of write calls from /proc";
  EXPECT_LE(r.write_calls, 4);
}

TEST(Program, ANonBlockingOutputThatFillsUpIsWaitedFor) {
  TempDir dir;
  const std::vector<B> books = Numbered(5000);
  WriteFile(dir.File("FOLIOSET.dat"), File(books));
  RunOptions options;
  // Left non-blocking by whoever started the program, the pipe fills up long
  // before the listing ends: full is no failure. Cut to a page, the pipe
  // takes only part of every flush of the listing, however fast it is read:
  // each write is short, and the rest must follow it.
  options.before_exec = [] {
    if (::fcntl(1, F_SETPIPE_SZ, 4096) < 0) _exit(126);
    ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
  };
  const RunResult r = RunScript(dir.path(), "5\n", options);
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() + Blocks(books) + kEnd);
}

TEST(Program, AFullNonBlockingOutputIsWaitedForWithoutSpinning) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(Numbered(5000)));
  RunOptions options;
  options.before_exec = [] { ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK); };
  // The listing fills the pipe at once, and then nobody reads it for a while:
  // a program that retried its writes would burn that time on the CPU.
  options.pause_reading_ms = 1500;
  const RunResult r = RunScript(dir.path(), "5\n", options);
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  ASSERT_GE(r.paused_cpu_ms, 0) << "no CPU time from /proc";
  EXPECT_LT(r.paused_cpu_ms, options.pause_reading_ms / 10);
}

TEST(Program, ANonBlockingInputWhoseWriterFallsBehindIsReadWhole) {
  TempDir dir;
  RunOptions options;
  options.before_exec = [] { ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK); };
  // The rest of the book comes only once the program has run out of input
  // half-way through it.
  const std::string first = "1\nDune\n";
  const std::string rest = "Frank Herbert\nChilton\nScience fiction\n1965\n1\n412\n\n5\n";
  options.later = {{"Enter author name: ", rest}};
  const RunResult r = RunScript(dir.path(), first, options);
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  const B dune{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412};
  EXPECT_SAME_BYTES(r.output, kNoFile + Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" +
                                  kSaved + Menu() + Block(dune) + kEnd);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File({dune}));
}

struct BrokenInput {
  const char* name;
  std::function<void()> before_exec;  // makes standard input fail
  bool reset_input;                   // or: it fails after the script
  std::string script;
  std::string reason;
};

void PrintTo(const BrokenInput& c, std::ostream* os) { *os << c.name; }

class UnreadableInput : public ::testing::TestWithParam<BrokenInput> {};

// What was read before the failure is handled as at the end of input, and
// then the program says why it stopped and fails.
TEST_P(UnreadableInput, EndsAsAnEndedInputWithStatusOne) {
  const BrokenInput& c = GetParam();
  TempDir ended_dir, broken_dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), File(Numbered(1)));
  WriteFile(broken_dir.File("FOLIOSET.dat"), File(Numbered(1)));
  const RunResult ended = RunScript(ended_dir.path(), c.script);
  RunOptions options;
  options.before_exec = c.before_exec;
  options.reset_input = c.reset_input;
  options.timeout_seconds = 5;  // a program that retried would spin for ever
  const RunResult r = RunScript(broken_dir.path(), c.script, options);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.errors, "folioset: standard input: read: " + c.reason + "\n");
  EXPECT_SAME_BYTES(r.output, ended.output);
  EXPECT_SAME_BYTES(ReadFile(broken_dir.File("FOLIOSET.dat")),
                    ReadFile(ended_dir.File("FOLIOSET.dat")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableInput,
    ::testing::Values(
        BrokenInput{"Directory", [] { ::dup2(::open(".", O_RDONLY | O_DIRECTORY), 0); }, false, "",
                    "Is a directory"},
        BrokenInput{"ClosedDescriptor", [] { ::close(0); }, false, "", "Bad file descriptor"},
        // A book half typed when the input fails is kept, as at the end.
        BrokenInput{"FailingAfterAHalfTypedBook",
                    {},
                    true,
                    "5\n1\nHalf typed\nSomeone\n",
                    "Connection reset by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

bool LineMode(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }
bool EditorMode(const struct termios& t) { return !(t.c_lflag & (ICANON | ECHO)); }

// Whether the terminal's settings satisfy `wanted` within a couple of seconds.
bool Reaches(const PtyProgram& p, bool (*wanted)(const struct termios&)) {
  for (int i = 0; i < 200; ++i) {
    if (wanted(p.Settings())) return true;
    ::usleep(10000);
  }
  return false;
}

// Chooses Quit and waits for the question.
bool AskToQuit(PtyProgram& p) {
  if (!p.WaitFor(kChoose)) return false;
  p.Type("7\n");
  return p.WaitFor(kQuit);
}

TEST(QuitKey, YesEndsAtOnceWithoutEnter) {
  TempDir dir;
  PtyProgram p(dir.path());
  ASSERT_TRUE(AskToQuit(p));
  p.Type("y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_TRUE(p.exited());
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_TRUE(LineMode(p.Settings()));
}

TEST(QuitKey, NoShowsTheMenuAgainAndOtherKeysAsk) {
  TempDir dir;
  PtyProgram p(dir.path());
  ASSERT_TRUE(AskToQuit(p));
  // While the program waits for the key, the terminal is in key mode.
  struct termios waiting = p.Settings();
  EXPECT_FALSE(waiting.c_lflag & ICANON);
  EXPECT_TRUE(waiting.c_lflag & ECHO);
  p.Type("x");
  ASSERT_TRUE(p.WaitFor("x\r\n" + kQuit));
  p.Type("n");
  ASSERT_TRUE(p.WaitFor("n\r\n\r\nBooks Folioset:"));
  ASSERT_TRUE(p.WaitFor(kChoose));
  // Key mode is gone: at the menu the line editor has the terminal, with
  // neither the line discipline nor its echo.
  EXPECT_TRUE(Reaches(p, EditorMode));
  p.Type("7\n");
  ASSERT_TRUE(p.WaitFor(kQuit));
  p.Type("Y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_EQ(p.exit_status(), 0);
}

TEST(QuitKey, ASignalAtTheQuestionRestoresTheTerminal) {
  struct Way {
    const char* keys;
    int sig;
  };
  // Typed at the terminal, or sent by anyone: each ends the program as it
  // would anywhere else, but only after the settings are back.
  for (const Way way : {Way{"\x03", SIGINT}, Way{"\x1c", SIGQUIT}, Way{"", SIGTERM},
                        Way{"", SIGHUP}, Way{"", SIGUSR1}, Way{"", SIGALRM}, Way{"", SIGXCPU},
                        Way{"", SIGRTMIN}, Way{"", SIGRTMAX}}) {
    SCOPED_TRACE(way.sig);
    TempDir dir;
    PtyProgram p(dir.path());
    ASSERT_TRUE(AskToQuit(p));
    if (*way.keys != '\0') {
      p.Type(way.keys);
    } else {
      p.Signal(way.sig);
    }
    ASSERT_TRUE(p.WaitExit());
    EXPECT_FALSE(p.exited());
    EXPECT_EQ(p.signal(), way.sig);
    EXPECT_TRUE(LineMode(p.Settings()));
  }
}

// Reads `fd` until `text` has come; false if it did not in time.
bool ReadUntil(int fd, const std::string& text) {
  std::string seen;
  while (seen.find(text) == std::string::npos) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 20000) <= 0) return false;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

TEST(QuitKey, AQuestionThatCannotBeWrittenRestoresTheTerminal) {
  struct Way {
    const char* name;
    bool sigpipe_ignored;  // as the program was started
    int sig;               // the signal that ends it, or 0 if it exits
    std::string said;      // on standard error, which is the terminal
  };
  for (const Way& way :
       {Way{"SIGPIPE", false, SIGPIPE, ""},
        Way{"EPIPE", true, 0, "folioset: standard output: write: Broken pipe\r\n"}}) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    // Standard output is a pipe, the terminal only types and echoes.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const bool ignored = way.sigpipe_ignored;
    PtyProgram p(dir.path(), [&pipe_fds, ignored] {
      ::dup2(pipe_fds[1], 1);
      if (ignored) signal(SIGPIPE, SIG_IGN);
    });
    ::close(pipe_fds[1]);
    ASSERT_TRUE(ReadUntil(pipe_fds[0], kChoose));
    // The reader goes away before Quit is chosen, so the first write after
    // it is the question's, made with the terminal in key mode.
    ::close(pipe_fds[0]);
    p.Type("7\n");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.signal(), way.sig);
    if (way.sig == 0) {
      EXPECT_TRUE(p.exited());
      EXPECT_EQ(p.exit_status(), 1);
    }
    if (way.said.empty()) {
      EXPECT_EQ(p.screen().find("folioset: "), std::string::npos) << p.screen();
    } else {
      EXPECT_NE(p.screen().find(way.said), std::string::npos) << p.screen();
    }
    EXPECT_TRUE(LineMode(p.Settings()));
  }
}

TEST(QuitKey, AKeyThatSendsSeveralBytesIsOneAnswer) {
  // When the y comes after the key: once the question is asked again, at
  // once in the same burst (as a quick typist or a pasting terminal sends
  // it), or half a second later.
  enum When { kAfterTheQuestion, kInTheSameBurst, kHalfASecondLater };
  struct Way {
    std::string key;
    When y;
  };
  std::vector<Way> ways;
  // An é in UTF-8, a euro sign, an emoji, the up arrow, a function key, F1:
  // each asks the question once more, not once per byte, and takes none of
  // the key typed after it.
  for (const std::string key :
       {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x1b[A", "\x1b[15~", "\x1bOP"}) {
    ways.push_back({key, kAfterTheQuestion});
    ways.push_back({key, kInTheSameBurst});
  }
  // A lone Esc is a key of its own, not the start of one still to come.
  ways.push_back({"\x1b", kAfterTheQuestion});
  ways.push_back({"\x1b", kHalfASecondLater});
  for (const Way& way : ways) {
    static const char* const kWhen[] = {"once asked again", "in the same burst",
                                        "half a second later"};
    SCOPED_TRACE(::testing::PrintToString(way.key) + ", then y " + kWhen[way.y]);
    TempDir dir;
    PtyProgram p(dir.path());
    ASSERT_TRUE(AskToQuit(p));
    if (way.y == kInTheSameBurst) {
      p.Type(way.key + "y");
    } else {
      p.Type(way.key);
      if (way.y == kAfterTheQuestion) {
        ASSERT_TRUE(p.WaitFor(kQuit));
      } else {
        ::usleep(500000);
      }
      p.Type("y");
    }
    ASSERT_TRUE(p.WaitExit()) << p.screen();
    EXPECT_TRUE(p.exited());
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(Occurrences(p.screen(), kQuit), 2) << p.screen();
    EXPECT_TRUE(LineMode(p.Settings()));
  }
}

TEST(QuitKey, KeysTypedAheadOfTheAnswerReachTheMenu) {
  TempDir dir;
  PtyProgram p(dir.path());
  ASSERT_TRUE(AskToQuit(p));
  // "n", then item 6 typed at once, as a quick typist or a terminal driver
  // sends them: only the n answers the question.
  p.Type("n6\n");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
}

bool KeyMode(const struct termios& t) { return !(t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

TEST(QuitKey, AfterCtrlZAndFgABareKeyStillAnswers) {
  TempDir dir;
  PtyProgram p(dir.path(), PtyProgram::JobControl{500});
  ASSERT_TRUE(AskToQuit(p));
  ASSERT_TRUE(KeyMode(p.Settings()));
  p.Type("\x1a");
  // Stopped, the program leaves the terminal to the shell in line mode...
  EXPECT_TRUE(Reaches(p, LineMode)) << "the terminal stays in key mode while stopped";
  // ...and once continued it is waiting for a bare key again.
  ASSERT_TRUE(Reaches(p, KeyMode)) << "the question waits for Enter after fg";
  p.Type("y");
  ASSERT_TRUE(p.WaitExit(3));
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_TRUE(LineMode(p.Settings()));
}

TEST(QuitKey, AJobStoppedInTheBackgroundAtTheQuestionEndsBySigterm) {
  // Started in the background (as `printf '7\n' | folioset &`), or stopped
  // with Ctrl-Z and continued with bg: the question stops the job, since
  // only the foreground may set the terminal. The shell, editing the next
  // command line, has its own settings on it when `kill %1` comes.
  for (const bool from_the_start : {true, false}) {
    SCOPED_TRACE(from_the_start ? "started in the background" : "Ctrl-Z, then bg");
    TempDir dir;
    std::unique_ptr<PtyProgram> p;
    if (from_the_start) {
      p = std::make_unique<PtyProgram>(dir.path(), PtyProgram::BackgroundJob{"7\n"});
    } else {
      p = std::make_unique<PtyProgram>(dir.path(), PtyProgram::JobControl{0, true});
      ASSERT_TRUE(AskToQuit(*p));
      p->Type("\x1a");
    }
    ASSERT_TRUE(p->WaitExit()) << p->screen();
    EXPECT_EQ(p->signal(), SIGTERM)
        << "exit status " << p->exit_status() << " (123: it stopped again)";
    // The job changed nothing, or put its change back at Ctrl-Z: the
    // settings stay the shell's.
    EXPECT_FALSE(p->Settings().c_lflag & (ICANON | ECHO));
  }
}

TEST(QuitKey, ASignalTheProgramWasStartedToIgnoreStaysIgnored) {
  TempDir dir;
  PtyProgram p(dir.path(), [] { signal(SIGINT, SIG_IGN); });
  ASSERT_TRUE(AskToQuit(p));
  p.Type("\x03");
  EXPECT_FALSE(p.WaitExit(1));
  p.Type("y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_TRUE(p.exited());
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_TRUE(LineMode(p.Settings()));
}

}  // namespace
}  // namespace folioset::testing
