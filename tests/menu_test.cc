// The program from start to save and quit, driven through pipes and a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <csignal>

#include "books_fixture.h"
#include "dialogue.h"
#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// A stored book with only a title, and `fill` in the bytes without meaning.
std::string Record(std::uint32_t number, const std::string& title, char fill) {
  // The last number is the largest 32-bit value, which would come back changed if it passed
  // through a narrower type.
  return Record(B{number, title, "", "", "", 1999, 2, 4294967295u}, fill);
}

struct Script {
  const char* name;
  std::string input;
  std::string output;  // after the load message
  int exit_status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class MenuScript : public ::testing::TestWithParam<Script> {};

TEST_P(MenuScript, GivesExactlyThisDialogue) {
  TempDir dir;
  const RunResult r = RunScript(dir.path(), GetParam().input);
  // These two come first and stop the test, since an exit status means something only for a
  // program that ended by itself.
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, GetParam().exit_status);
  EXPECT_EQ(r.output, kNoFile + GetParam().output);
}

// Five invalid lines give six prompts under one menu, the sixth meeting the end of input. "3x"
// selects 3 and the empty line after it is the answer to the keyword prompt, while " 5" and "6 and
// more" show that leading spaces and trailing text are ignored. The 300 nines and their 6 are one
// line and one invalid selection; if the line were split by a buffer's size, its rest would be
// taken as a further selection and add output.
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
  // Numbers that are not positions and non-zero filler bytes both have to survive loading and
  // saving.
  const std::string records = Record(42, "Stored", 'z') + Record(7, "Other", '\0');
  WriteFile(dir.File("FOLIOSET.dat"), Le32(2) + records + "trailing");
  const RunResult r = RunScript(dir.path(), "6\n");
  EXPECT_EQ(r.output, kLoaded + Menu() + kSaved + kEnd);
  EXPECT_EQ(r.exit_status, 0);
  // The count covers two records, so the text after them is not loaded and the save leaves it out.
  EXPECT_EQ(ReadFile(dir.File("FOLIOSET.dat")), Le32(2) + records);
}

struct BadStart {
  const char* name;
  std::string file;
  std::string message;
};

void PrintTo(const BadStart& s, std::ostream* os) { *os << s.name; }

class RefusedFile : public ::testing::TestWithParam<BadStart> {};

TEST_P(RefusedFile, EndsWithStatusOneAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), GetParam().file);
  // The input would save and quit if the program got as far as the menu, so the unchanged file and
  // status 1 show that it stopped at loading.
  const RunResult r = RunScript(dir.path(), "6\n7\ny\n");
  EXPECT_EQ(r.output, GetParam().message);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("FOLIOSET.dat")), GetParam().file);
}

// "Short" promises two records and holds one. 0xFFFFFFFF is -1 as a signed count, and 5001 is one
// above the largest count accepted.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedFile,
                         ::testing::Values(BadStart{"Empty", "", "Error reading count.\n\n"},
                                           BadStart{"Short", Le32(2) + Record(1, "A", 0),
                                                    "Error reading FOLIOSET data.\n\n"},
                                           BadStart{"Negative", Le32(0xFFFFFFFFu),
                                                    "Invalid count in FOLIOSET file.\n\n"},
                                           BadStart{"TooMany", Le32(5001),
                                                    "Invalid count in FOLIOSET file.\n\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, AFailedSaveEndsWithStatusOneAndKeepsTheOldFile) {
  TempDir dir;
  const std::string old = Le32(1) + Record(1, "Kept", 'q');
  WriteFile(dir.File("FOLIOSET.dat"), old);
  // A file size limit below the new file: the write fails part-way.
  RunOptions options;
  // The limit is set through this hook so that it binds the program and not the test process,
  // which still has files to write.
  options.before_exec = [] {
    // By default this signal would kill the program at the limit; ignored, which lasts across
    // exec, it lets the write fail with an error the program can report.
    signal(SIGXFSZ, SIG_IGN);
    // One record makes a file of 4 + 608 = 612 bytes, so 100 is passed part-way through the save.
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult r = RunScript(dir.path(), "6\n", options);
  EXPECT_EQ(r.output, kLoaded + Menu() + "Error writing FOLIOSET data.\n\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("FOLIOSET.dat")), old);
  // The data file must be the only name left, so a temporary file from the failed save counts as a
  // failure too.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
}

bool LineMode(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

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
  // No newline follows: in line mode the terminal would hold the key back until Enter, and the
  // wait below would fail.
  p.Type("y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_TRUE(p.exited());
  EXPECT_EQ(p.exit_status(), 0);
  // The settings are read after the program has ended, so they show what it leaves behind for the
  // next user of the terminal.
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
  // The terminal turns each newline the program writes into "\r\n", unlike the pipes used by the
  // scripts above.
  ASSERT_TRUE(p.WaitFor("x\r\n" + kQuit));
  p.Type("n");
  ASSERT_TRUE(p.WaitFor("n\r\n\r\nBooks Folioset:"));
  ASSERT_TRUE(p.WaitFor(kChoose));
  // Line mode has to be back by the time the menu prompts, because selections are read as whole
  // lines.
  EXPECT_TRUE(LineMode(p.Settings()));
  p.Type("7\n");
  ASSERT_TRUE(p.WaitFor(kQuit));
  p.Type("Y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_EQ(p.exit_status(), 0);
}

TEST(QuitKey, InterruptAtTheQuestionRestoresTheTerminal) {
  struct Way {
    const char* keys;
    int sig;
  };
  for (const Way way : {Way{"\x03", SIGINT}, Way{"\x1c", SIGQUIT}, Way{"", SIGTERM}}) {
    TempDir dir;
    PtyProgram p(dir.path());
    ASSERT_TRUE(AskToQuit(p));
    if (*way.keys != '\0') {
      p.Type(way.keys);
    } else {
      p.Signal(way.sig);
    }
    ASSERT_TRUE(p.WaitExit());
    // The program has to die of the signal itself, not exit with a status, so that whoever started
    // it can see what ended it.
    EXPECT_FALSE(p.exited());
    EXPECT_EQ(p.signal(), way.sig);
    EXPECT_TRUE(LineMode(p.Settings())) << way.sig;
  }
}

TEST(QuitKey, ASignalTheProgramWasStartedToIgnoreStaysIgnored) {
  TempDir dir;
  // An ignored signal stays ignored across exec, so the program starts with SIGINT ignored and
  // must not put a handler of its own in place.
  PtyProgram p(dir.path(), [] { signal(SIGINT, SIG_IGN); });
  ASSERT_TRUE(AskToQuit(p));
  p.Type("\x03");
  // The wait has to run out with the program still there; the "y" after it then shows that the
  // question still takes keys.
  EXPECT_FALSE(p.WaitExit(1));
  p.Type("y");
  ASSERT_TRUE(p.WaitExit());
  EXPECT_TRUE(p.exited());
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_TRUE(LineMode(p.Settings()));
}

}  // namespace
}  // namespace folioset::testing
