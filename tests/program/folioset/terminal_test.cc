// A person at a terminal: keys typed into a pseudo-terminal, as the line
// editor meets them, and the books they give, byte for byte in the file;
// the terminal's settings after every way out; what is said on standard
// error when an answer is not taken as typed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kUp[] = "\x1b[A";
constexpr char kDown[] = "\x1b[B";
constexpr char kHome[] = "\x1b[H";
constexpr char kEndKey[] = "\x1b[F";
constexpr char kDelete[] = "\x1b[3~";
constexpr char kBackspace[] = "\x7f";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";

const std::vector<std::string> kFieldPrompts = {kTitlePrompt,
                                                "Enter author name: ",
                                                "Enter bublisher: ",
                                                "Enter genre: ",
                                                "Enter copyright date <year>: ",
                                                "Enter edition: ",
                                                "Enter number of pages: "};

bool LineMode(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

// The settings a shell leaves for a program: those the terminal had before
// the program ran, which it must give back on every way out.
bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Types `keys` once `prompt` shows (the editor has the terminal by then).
void Answer(PtyProgram& p, const std::string& prompt, const std::string& keys) {
  ASSERT_TRUE(p.WaitFor(prompt)) << p.screen();
  p.Type(keys);
}

// Types one book at the prompts of Enter, each field's keys given whole
// (with their Enter), from the field `first` on.
void TypeBook(PtyProgram& p, const std::vector<std::string>& fields, std::size_t first = 0) {
  for (std::size_t k = first; k < fields.size(); ++k) Answer(p, kFieldPrompts[k], fields[k]);
}

// Ends the input at the menu, as Ctrl-D on an empty line does, and waits for
// the program to end with status 0 and the terminal as it was.
void EndAtTheMenu(PtyProgram& p) {
  Answer(p, kChoose, "\x04");
  ASSERT_TRUE(p.WaitExit()) << p.screen();
  EXPECT_TRUE(p.exited()) << "signal " << p.signal();
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_TRUE(LineMode(p.Settings()));
}

struct KeysCase {
  const char* name;
  std::string keys;      // typed at the title prompt, before its Enter
  std::string expected;  // the title stored
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class EditingKeys : public ::testing::TestWithParam<KeysCase> {};

// Each key moves or deletes on the line as shown; the title stored is what
// the screen showed, never the key's bytes.
TEST_P(EditingKeys, GiveTheLineAsShown) {
  const KeysCase& c = GetParam();
  TempDir dir;
  PtyProgram p(dir.path());
  Answer(p, kChoose, "1\r");
  TypeBook(p, {c.keys + "\r", "A\r", "P\r", "G\r", "1\r", "2\r", "3\r"});
  Answer(p, kTitlePrompt, "\r");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  EndAtTheMenu(p);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                    File({{1, c.expected, "A", "P", "G", 1, 2, 3}}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditingKeys,
    ::testing::Values(
        KeysCase{"LeftThenInsert", "Novl" + std::string(kLeft) + "e", "Novel"},
        KeysCase{"RightBackAtTheEnd",
                 "Nvel" + std::string(kLeft) + kLeft + kLeft + "o" + kRight + kRight + kRight + "!",
                 "Novel!"},
        KeysCase{"HomeAndEnd", "ovel" + std::string(kHome) + "N" + kEndKey + "s", "Novels"},
        KeysCase{"CtrlAAndCtrlE",
                 "bc\x01"
                 "a\x05"
                 "d",
                 "abcd"},
        KeysCase{"CtrlBAndCtrlF",
                 "ac\x02"
                 "b\x06"
                 "d",
                 "abcd"},
        // One é is one step: two bytes go, none is left half.
        KeysCase{"BackspaceByCharacter", "Caf\xc3\xa9" + std::string(kBackspace) + "e", "Cafe"},
        KeysCase{"BackspaceOverAWideCharacter",
                 "\xe6\x97\xa5\xe6\x9c\xac" + std::string(kBackspace) + "!", "\xe6\x97\xa5!"},
        KeysCase{"LeftOverCharacters",
                 "\xe6\x97\xa5\xe6\x9c\xac" + std::string(kLeft) + "\xe8\xaa\x9e",
                 "\xe6\x97\xa5\xe8\xaa\x9e\xe6\x9c\xac"},
        KeysCase{"DeleteByCharacter", "\xc3\xa9t\xc3\xa9" + std::string(kHome) + kDelete,
                 "t\xc3\xa9"},
        KeysCase{"CtrlDDeletesOnALine", "ab\x01\x04", "b"},
        KeysCase{"CtrlUToTheStart", "ab cd" + std::string(kLeft) + kLeft + "\x15", "cd"},
        KeysCase{"CtrlKToTheEnd",
                 "Keep this" + std::string(kHome) + kRight + kRight + kRight + kRight + "\x0b",
                 "Keep"},
        KeysCase{"CtrlWTheWordBefore",
                 "Two words\x17"
                 "Word",
                 "Two Word"},
        KeysCase{"CtrlWAfterBlanks", "One two  \x17", "One "},
        KeysCase{"WordLeftWithAlt",
                 "one three\x1b"
                 "btwo ",
                 "one two three"},
        // Keys that are no character of the line leave nothing in it.
        KeysCase{"OtherKeysAreNoBytes", "a\x1b[15~\x1bOPb\x07\x1b[1;2Q", "ab"},
        KeysCase{"UpWithNothingBefore", "x" + std::string(kUp) + kDown, "x"},
        KeysCase{"ALineWiderThanTheScreen", std::string(150, 'w') + kHome + "<" + kEndKey + ">",
                 "<" + std::string(150, 'w') + ">"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block of lines pasted at once answers the prompts in turn, as typed
// lines do: with the terminal's bracketed paste (a CR LF in it is one line
// end, a Tab a blank) and without it.
TEST(Paste, AnswersThePromptsInTurn) {
  struct Case {
    const char* name;
    std::string pasted;
  };
  const std::string book = "Pasted\rAu thor\rPub\rGenre\r1999\r2\r300\r";
  for (const Case& c :
       {Case{"bracketed", kPasteStart + book + kPasteEnd},
        Case{"bracketed with CR LF",
             std::string(kPasteStart) +
                 "Pasted\r\nAu\tthor\r\nPub\r\nGenre\r\n1999\r\n2\r\n300\r\n" + kPasteEnd},
        Case{"plain", book}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyProgram p(dir.path());
    Answer(p, kChoose, "1\r");
    Answer(p, kTitlePrompt, c.pasted);
    Answer(p, kTitlePrompt, "\r");
    ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
    EndAtTheMenu(p);
    EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                      File({{1, "Pasted", "Au thor", "Pub", "Genre", 1999, 2, 300}}));
  }
}

// A small list: Tab completes from the values it holds.
const std::vector<B> kList = {
    {1, "Dune", "Frank Herbert", "Chilton", "Novel", 1965, 1, 412},
    {2, "Ariel", "Sylvia Plath", "Faber", "Poetry", 1965, 1, 96},
    {3, "Silent Spring", "Rachel Carson", "Houghton", "Non-fiction", 1962, 1, 368}};

TEST(Recall, UpGivesTheAnswerToTheSamePromptAndTabCompletesFromTheList) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  PtyProgram p(dir.path());
  Answer(p, kChoose, "1\r");
  // A unique start completes; "N" is the start of two genres, so Tab goes
  // as far as they agree ("No"), and "v" then makes it one.
  TypeBook(p, {"First\r", "Fr\t\r", "Ch\t\r", "N\tv\t\r", "2001\r", "1\r", "10\r"});
  // Up at each prompt: what that prompt was answered last, not another's.
  TypeBook(p,
           {"Second\r", std::string(kUp) + "\r", std::string(kUp) + "\r", std::string(kUp) + "\r",
            std::string(kUp) + kBackspace + "2\r", "7" + std::string(kUp) + kDown + "\r", "20\r"});
  Answer(p, kTitlePrompt, "\r");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  EndAtTheMenu(p);
  std::vector<B> books = kList;
  books.push_back({4, "First", "Frank Herbert", "Chilton", "Novel", 2001, 1, 10});
  books.push_back({5, "Second", "Frank Herbert", "Chilton", "Novel", 2002, 7, 20});
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(books));
}

TEST(Recall, ASecondTabListsTheChoicesAndSearchCompletes) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  PtyProgram p(dir.path());
  Answer(p, kChoose, "3\r");
  Answer(p, "Enter keyword(s) for search: ", "No\t\t");
  ASSERT_TRUE(p.WaitFor("Non-fiction  Novel")) << p.screen();
  // Drawn again below the choices, the line goes on where it was.
  ASSERT_TRUE(p.WaitFor("Enter keyword(s) for search: No")) << p.screen();
  p.Type("v\t\r");
  ASSERT_TRUE(p.WaitFor("Title: Dune\r\n")) << p.screen();
  EndAtTheMenu(p);
}

TEST(Recall, EditOffersThePresentValueWithUp) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  PtyProgram p(dir.path());
  Answer(p, kChoose, "2\r");
  Answer(p, "Enter number to edit: ", "2\r");
  Answer(p, "Enter title: ", std::string(kUp) + ": Poems\r");
  Answer(p, "Enter author name: ", "\r");
  Answer(p, "Enter bublisher: ",
         std::string(kUp) +
             "\x17"
             "Faber & Faber\r");
  Answer(p, "Enter genre: ", "\r");
  Answer(p, "Enter copyright date <year>: ", std::string(kUp) + kBackspace + "6\r");
  Answer(p, "Enter edition: ", "\r");
  Answer(p, "Enter number of pages: ", "\r");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  EndAtTheMenu(p);
  std::vector<B> books = kList;
  books[1].title = "Ariel: Poems";
  books[1].publisher = "Faber & Faber";
  books[1].copyright = 1966;
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(books));
}

// What the terminal shows that the dialogue does not: notes on standard
// error (the terminal too) for an answer not taken as typed.
TEST(Notes, SayWhatWasNotTakenAsTyped) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  PtyProgram p(dir.path());
  Answer(p, kChoose, "1\r");
  // Each note comes right after its answer, before the next prompt.
  const std::vector<std::string> fields = {
      std::string(270, 't') + "\r", "A\r", "P\r", "G\r", "19O4\r", "first\r", "99999999999\r"};
  const std::vector<std::string> notes = {
      "folioset: title: 270 bytes, kept 199 (cut at a character)\r\n",
      "",
      "",
      "",
      "folioset: copyright: read as 19\r\n",
      "folioset: edition: read as 0\r\n",
      "folioset: pages: read as 2147483647\r\n"};
  for (std::size_t k = 0; k < fields.size(); ++k) {
    Answer(p, kFieldPrompts[k], fields[k]);
    if (!notes[k].empty()) {
      ASSERT_TRUE(p.WaitFor(notes[k])) << p.screen();
    }
  }
  Answer(p, kTitlePrompt, "\r");
  Answer(p, kChoose, "3\r");
  Answer(p, "Enter keyword(s) for search: ", "novel\r");
  ASSERT_TRUE(p.WaitFor("Not Found.\r\n\r\nfolioset: search: finds only a whole title"))
      << p.screen();
  EndAtTheMenu(p);
  // Nothing is said of answers taken as typed.
  EXPECT_EQ(Occurrences(p.screen(), "folioset: "), 5) << p.screen();
  std::vector<B> books = kList;
  books.push_back({4, std::string(199, 't'), "A", "P", "G", 19, 0, 2147483647});
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(books));
}

// The same answers from a pipe: the dialogue as it always was, and not a
// word more on standard error.
TEST(Notes, NoneFromAPipe) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  const RunResult r = RunScript(
      dir.path(), "1\n" + std::string(270, 't') + "\nA\nP\nG\n19O4\nfirst\n1\n\n3\nnovel\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" +
                                  kSaved + Menu() + "Enter keyword(s) for search: \n" + kNotFound +
                                  kEnd);
}

// ---- Every way out puts the terminal back ----

// Two whole books typed, and the title and author of a third.
const std::vector<std::string> kFirst = {
    "Dune\r", "Frank Herbert\r", "Chilton\r", "Novel\r", "1965\r", "1\r", "412\r"};
const std::vector<std::string> kSecond = {"Emma\r", "Jane Austen\r", "John Murray\r", "Novel\r",
                                          "1815\r", "1\r",           "474\r"};
const B kDune = {1, "Dune", "Frank Herbert", "Chilton", "Novel", 1965, 1, 412};
const B kEmma = {2, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 1, 474};

void TypeTwoAndAHalf(PtyProgram& p) {
  Answer(p, kChoose, "1\r");
  TypeBook(p, kFirst);
  TypeBook(p, kSecond);
  Answer(p, kTitlePrompt, "Ulysses\r");
  // Half of the publisher typed, and the cursor moved: the editor's mode.
  Answer(p, "Enter author name: ", "James Joyce\r");
  Answer(p, "Enter bublisher: ", "Shakespeare" + std::string(kLeft));
  ::usleep(100000);
}

TEST(WaysOut, EachPutsTheTerminalBack) {
  enum How { kCtrlC, kSigint, kSigterm, kSighup, kCtrlBackslash, kSigusr1 };
  struct Way {
    const char* name;
    How how;
    int sig;
    // The books in the file: Ctrl-C keeps the two whole ones; a hangup or
    // SIGTERM the half one too, completed with empty fields; SIGQUIT and
    // the like end at once.
    std::vector<B> books;
  };
  const B half = {3, "Ulysses", "James Joyce", "", "", 0, 0, 0};
  for (const Way& way :
       {Way{"Ctrl-C", kCtrlC, SIGINT, {kDune, kEmma}},
        Way{"SIGINT sent", kSigint, SIGINT, {kDune, kEmma}},
        Way{"SIGTERM", kSigterm, SIGTERM, {kDune, kEmma, half}},
        Way{"SIGHUP sent", kSighup, SIGHUP, {kDune, kEmma, half}},
        Way{"Ctrl-\\", kCtrlBackslash, SIGQUIT, {}}, Way{"SIGUSR1", kSigusr1, SIGUSR1, {}}}) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    PtyProgram p(dir.path());
    const struct termios before = p.Settings();
    TypeTwoAndAHalf(p);
    ASSERT_FALSE(LineMode(p.Settings())) << "the editor does not have the terminal";
    switch (way.how) {
      case kCtrlC:
        p.Type("\x03");
        break;
      case kCtrlBackslash:
        p.Type("\x1c");
        break;
      default:
        p.Signal(way.sig);
    }
    ASSERT_TRUE(p.WaitExit()) << p.screen();
    EXPECT_FALSE(p.exited()) << "exit status " << p.exit_status();
    EXPECT_EQ(p.signal(), way.sig);
    EXPECT_TRUE(SameSettings(p.Settings(), before)) << "the terminal is left in the editor's mode";
    // Bracketed paste is turned off as the program goes.
    const std::string& screen = p.screen();
    EXPECT_GT(screen.rfind("\x1b[?2004l"), screen.rfind("\x1b[?2004h")) << screen;
    if (way.books.empty()) {
      EXPECT_FALSE(Exists(dir.File("FOLIOSET.dat")));
    } else {
      EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(way.books));
    }
  }
}

TEST(WaysOut, CtrlCInAnEditDropsTheEdit) {
  TempDir dir;
  WriteFile(dir.File("FOLIOSET.dat"), File(kList));
  PtyProgram p(dir.path());
  Answer(p, kChoose, "2\r");
  Answer(p, "Enter number to edit: ", "1\r");
  Answer(p, "Enter title: ", "Dune Messiah\r");
  Answer(p, "Enter author name: ", "Someone");
  ::usleep(100000);
  p.Type("\x03");
  ASSERT_TRUE(p.WaitExit()) << p.screen();
  EXPECT_EQ(p.signal(), SIGINT);
  EXPECT_TRUE(LineMode(p.Settings()));
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File(kList));
  EXPECT_EQ(p.screen().find("Success editing data."), std::string::npos) << p.screen();
}

TEST(WaysOut, TheTerminalClosedSavesAndEndsByTheHangup) {
  TempDir dir;
  PtyProgram p(dir.path());
  TypeTwoAndAHalf(p);
  p.HangUp();
  ASSERT_TRUE(p.WaitExit());
  EXPECT_EQ(p.signal(), SIGHUP);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                    File({kDune, kEmma, {3, "Ulysses", "James Joyce", "", "", 0, 0, 0}}));
}

// Ctrl-Z gives the shell its terminal as it was; fg gives the editor its
// mode back, with the prompt and the line drawn again, and the line goes on.
TEST(WaysOut, CtrlZAndFgRedrawTheLine) {
  TempDir dir;
  PtyProgram p(dir.path(), PtyProgram::JobControl{300});
  Answer(p, kChoose, "1\r");
  Answer(p, kTitlePrompt, "Du");
  ::usleep(100000);
  const struct termios editing = p.Settings();
  ASSERT_FALSE(LineMode(editing));
  p.Type("\x1a");
  // Stopped: the terminal is the shell's, in line mode.
  bool line_mode = false;
  for (int i = 0; i < 200 && !(line_mode = LineMode(p.Settings())); ++i) ::usleep(5000);
  EXPECT_TRUE(line_mode) << "the terminal stays in the editor's mode while stopped";
  // Continued: the prompt and what was typed are drawn again.
  ASSERT_TRUE(p.WaitFor("\r\n\r" + kTitlePrompt + "Du")) << p.screen();
  p.Type("ne\r");
  TypeBook(p, {"", "A\r", "P\r", "G\r", "1\r", "2\r", "3\r"}, 1);
  Answer(p, kTitlePrompt, "\r");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  EndAtTheMenu(p);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                    File({{1, "Dune", "A", "P", "G", 1, 2, 3}}));
}

// Stopped at a line and continued in the background (Ctrl-Z, bg), the job
// stops again rather than take the terminal from the shell, which has its
// own settings on it; `kill %1` then ends it by SIGTERM, with the shell's
// settings left alone and the book half typed kept as the end of input
// would keep it.
TEST(WaysOut, AJobContinuedInTheBackgroundLeavesTheShellsSettings) {
  TempDir dir;
  PtyProgram p(dir.path(), PtyProgram::JobControl{0, true});
  Answer(p, kChoose, "1\r");
  Answer(p, kTitlePrompt, "Dune\r");
  Answer(p, "Enter author name: ", "Frank");
  ::usleep(100000);
  p.Type("\x1a");
  ASSERT_TRUE(p.WaitExit()) << p.screen();
  EXPECT_EQ(p.signal(), SIGTERM) << "exit status " << p.exit_status() << " (123: it stopped again)";
  EXPECT_FALSE(p.Settings().c_lflag & (ICANON | ECHO));
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), File({{1, "Dune", "", "", "", 0, 0, 0}}));
}

// A window made narrower while a line is typed: the line is drawn again to
// fit the new width (the 10 columns before the cursor, after the prompt's
// 29, one kept free), and typing goes on where it was.
TEST(WaysOut, AResizedWindowRedrawsTheLineToFit) {
  TempDir dir;
  PtyProgram p(dir.path());
  Answer(p, kChoose, "1\r");
  Answer(p, kTitlePrompt, "The Left Hand of Darkness");
  ASSERT_TRUE(p.WaitFor("Darkness")) << p.screen();
  p.Resize(24, 40);
  ASSERT_TRUE(p.WaitFor("\r\x1b[29Cf Darkness\x1b[0K")) << p.screen();
  p.Type(std::string(kHome) + "(\x05)\r");
  TypeBook(p, {"", "A\r", "P\r", "G\r", "1\r", "2\r", "3\r"}, 1);
  Answer(p, kTitlePrompt, "\r");
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  EndAtTheMenu(p);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")),
                    File({{1, "(The Left Hand of Darkness)", "A", "P", "G", 1, 2, 3}}));
}

// Where the terminal is named dumb, or the output is not the terminal, the
// line is read as it comes: the terminal's own line discipline edits it.
TEST(WaysOut, NoEditorForADumbTerminal) {
  TempDir dir;
  PtyProgram p(dir.path(), [] { ::setenv("TERM", "dumb", 1); });
  ASSERT_TRUE(p.WaitFor(kChoose));
  ::usleep(100000);
  EXPECT_TRUE(LineMode(p.Settings()));
  p.Type("1\nDune\n");
  ASSERT_TRUE(p.WaitFor("Enter author name: "));
  EXPECT_EQ(p.screen().find("\x1b[?2004h"), std::string::npos);
  p.Type("\x03");
  ASSERT_TRUE(p.WaitExit());
}

}  // namespace
}  // namespace folioset::testing
