// The commands as a script meets them: the exact dialogue, the data file left
// behind, and what a restart shows of it.
#include <gtest/gtest.h>

#include "books_fixture.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

using namespace std::string_literals;

// Runs the real program on a typed script and checks, byte for byte, its dialogue and the data
// file it leaves. A table of cases holds the books stored beforehand, the script, the expected
// output and the books expected afterwards. One parameterised test body takes each case through a
// fresh directory: write the file, run, compare, then start the program again to list what was
// kept. The helpers below build input text and altered copies of a few shared books, and five
// suites feed the body, one for each menu command tested.
struct Case {
  // Becomes the last part of the test's name, so it may hold only letters and digits and must be
  // unique within its suite. The suite prefix keeps the two ZeroOrLettersEndSilently cases apart.
  const char* name;
  std::vector<B> before;  // the data file at start
  // The whole of standard input. Where it stops, the program meets the end of input, which is why
  // the expected outputs close with kEnd and no script has to choose Quit.
  std::string script;
  std::string output;    // after the load message
  std::vector<B> after;  // the data file afterwards
};

// googletest finds this by argument lookup and prints the name for a failing case; without it, it
// would dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Command : public ::testing::TestWithParam<Case> {};

TEST_P(Command, GivesThisDialogueAndLeavesThisFile) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  // Written even when the case starts with no books: a file with count 0 still gives the kLoaded
  // message, while an absent file would give another one.
  WriteFile(data, File(c.before));

  const RunResult r = RunScript(dir.path(), c.script);
  // Stops the test here, since the exit status of a run that was killed or timed out would say
  // nothing.
  ASSERT_TRUE(r.exited) << "timed out: " << r.timed_out;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_SAME_BYTES(r.output, kLoaded + c.output);
  // Refusals such as an unknown number belong to the dialogue, so standard error stays empty in
  // these cases too.
  EXPECT_EQ(r.errors, "");
  EXPECT_SAME_BYTES(ReadFile(data), File(c.after));

  // The change survives a restart.
  const RunResult again = RunScript(dir.path(), "5\n");
  // Show reads the table as the new process loaded it, so this also proves that the saved bytes
  // can be read back.
  EXPECT_SAME_BYTES(again.output, kLoaded + Menu() + Blocks(c.after) + kEnd);
}

// The answers for one book in the order of the prompts. The numbers are passed as text so that a
// case can type something like "1999 abc"; those stored in b are not used. The empty title that
// ends the entry is left to the caller.
std::string Typed(const B& b, const std::string& copyright, const std::string& edition,
                  const std::string& pages) {
  return b.title + "\n" + b.author + "\n" + b.publisher + "\n" + b.genre + "\n" + copyright + "\n" +
         edition + "\n" + pages + "\n";
}

const B kDune{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412};
const B kEmma{2, "Emma", "Jane Austen", "John Murray", "Novel", 1815, 3, 474};
// Its number, 7, differs from its place in the table, which shows whether a command goes by
// position or by stored number.
const B kOdd{7, "Odd", "Someone", "Press", "Misc", 1, 2, 3};

// Must stay below kDune and kEmma: objects at namespace scope in one file are initialised in the
// order of their definitions, and this one copies both.
const std::vector<B> kThree = {
    kDune, kEmma, {3, "Ulysses", "James Joyce", "Shakespeare and Co", "Novel", 1922, 1, 730}};

// Repeats a whole multi-byte character, which the count-and-char constructor of std::string cannot
// do.
std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every field empty, every number 0, as an ended input leaves them.
B Blank(std::uint32_t number, const std::string& title, const std::string& author = "") {
  return {number, title, author, "", "", 0, 0, 0};
}

B WithAuthor(B b, const std::string& author) {
  b.author = author;
  return b;
}

std::vector<B> Full() { return Numbered(5000); }

// Takes the vector by value, so the caller's books stay as they were.
std::vector<B> Plus(std::vector<B> books, const B& b) {
  books.push_back(b);
  return books;
}

// An empty title ends the entry and saves. A new number comes from the place in the table: after a
// single book numbered 7 the next one gets 2. Title, author and publisher keep at most 199, 149
// and 119 bytes, so 67 three-byte characters (201 bytes) shrink to 66 (198), as a 67th would not
// fit whole. The zero-byte script needs its s suffix, or the literal would stop at the first zero.
// With 4999 books stored, one more fills the table and no further title is asked for.
INSTANTIATE_TEST_SUITE_P(
    Enter, Command,
    ::testing::Values(
        Case{"EmptyFirstTitleOnlySaves",
             {},
             "1\n\n",
             Menu() + kTitlePrompt + "\n" + kSaved + kEnd,
             {}},
        Case{"TwoBooksAreNumberedOneAndTwo",
             {},
             "1\n" + Typed(kDune, "1965", "1", "412") + Typed(kEmma, "1815", "3", "474") + "\n",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + kBookPrompts + kTitlePrompt +
                 "\n" + kSaved + kEnd,
             {kDune, kEmma}},
        Case{"NumbersFollowStrtolAndWrapToUnsigned",
             {},
             "1\n" + Typed(kDune, "1999 abc", "letters", "-1") + "\n",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {{1, "Dune", "Frank Herbert", "Chilton", "Science fiction", 1999, 0, 4294967295u}}},
        Case{"NewBooksFollowStoredOnes",
             {kOdd},
             "1\n" + Typed(kEmma, "1815", "3", "474") + "\n",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {kOdd, kEmma}},
        Case{"OverlongAnswersAreCutAndDoNotSpill",
             {},
             "1\n" + std::string(250, 't') + "\n" + std::string(160, 'a') + "\nP\nG\n" +
                 std::string(150, '1') + "\n2\n3\n\n",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {{1, std::string(199, 't'), std::string(149, 'a'), "P", "G", 2147483647u, 2, 3}}},
        // Cut before a character that would not fit whole, never inside
        // one; bytes that are not UTF-8 are cut at the limit.
        Case{"OverlongAnswersAreCutBetweenCharacters",
             {},
             "1\n" + Times(67, "\xef\xbc\xa1") + "\n" + Times(75, "\xc3\xa9") + "\n" +
                 std::string(130, '\xe9') + "\n" + Times(30, "\xf0\x9f\x98\x80") + "\n1\n2\n3\n\n",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {{1, Times(66, "\xef\xbc\xa1"), Times(74, "\xc3\xa9"), std::string(119, '\xe9'),
               Times(29, "\xf0\x9f\x98\x80"), 1, 2, 3}}},
        // A zero byte ends the text; the file holds zeros after it, not
        // what was typed behind it.
        Case{"ZeroBytesEndTheTexts",
             {},
             "1\nAB\0CD\nau\0thor\npub\0lisher\n\0genre\n1\n2\n3\n\n"s,
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {{1, "AB", "au", "pub", "", 1, 2, 3}}},
        Case{"EndOfInputInsideABookKeepsIt",
             {},
             "1\nHalf\nWritten",
             Menu() + kTitlePrompt + kBookPrompts + kTitlePrompt + "\n" + kSaved + kEnd,
             {Blank(1, "Half", "Written")}},
        Case{"TheLastFreePlaceIsAskedOnceThenSaved", Numbered(4999), "1\nLast\nA\nP\nG\n1\n2\n3\n",
             Menu() + kTitlePrompt + kBookPrompts + kSaved + kEnd,
             Plus(Numbered(4999), {5000, "Last", "A", "P", "G", 1, 2, 3})},
        Case{"AFullTableOnlySaves", Full(), "1\n", Menu() + kSaved + kEnd, Full()}),
    [](const auto& info) { return std::string(info.param.name); });

// The number typed is a position from 1, so 1 edits the book stored as number 7 and leaves that 7
// alone. Seven answers follow, one a field; an empty one keeps the field, while letters in a
// number field store 0. Input that ends early keeps the remaining fields, unlike in Enter, where
// they become empty or 0. Position 0 or letters return to the menu without a word, other positions
// outside the table give kNotFound, and neither saves.
INSTANTIATE_TEST_SUITE_P(
    Edit, Command,
    ::testing::Values(
        Case{"AllEmptyChangesNothingButSaves", kThree, "2\n2\n\n\n\n\n\n\n\n",
             Menu() + "Enter number to edit: \n" + kEditPrompts + kEdited + kSaved + kEnd, kThree},
        Case{"AuthorOnly",
             kThree,
             "2\n2\n\nCharlotte\n\n\n\n\n\n",
             Menu() + "Enter number to edit: \n" + kEditPrompts + kEdited + kSaved + kEnd,
             {kDune, WithAuthor(kEmma, "Charlotte"), kThree[2]}},
        Case{"EveryFieldKeepsItsStoredNumber",
             {kOdd},
             "2\n1\nT\nA\nP\nG\n2001 x\nabc\n-1\n",
             Menu() + "Enter number to edit: \n" + kEditPrompts + kEdited + kSaved + kEnd,
             {{7, "T", "A", "P", "G", 2001, 0, 4294967295u}}},
        Case{"ZeroOrLettersEndSilently", kThree, "2\n0\n2\nabc\n",
             Menu() + "Enter number to edit: \n" + Menu() + "Enter number to edit: \n" + kEnd,
             kThree},
        Case{"OutsideTheTableIsNotFound", kThree, "2\n4\n2\n-1\n2\n-2147483649\n",
             Menu() + "Enter number to edit: \n" + kNotFound + Menu() + "Enter number to edit: \n" +
                 kNotFound + Menu() + "Enter number to edit: \n" + kNotFound + kEnd,
             kThree},
        Case{"EndOfInputKeepsTheFieldsLeft",
             kThree,
             "2\n1\nNew title",
             Menu() + "Enter number to edit: \n" + kEditPrompts + kEdited + kSaved + kEnd,
             {{1, "New title", "Frank Herbert", "Chilton", "Science fiction", 1965, 1, 412},
              kEmma,
              kThree[2]}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kSearch = "Enter keyword(s) for search: \n";
const std::string kDelete = "Enter number to delete: \n";
// A delete saves at once, so the save message belongs to its success.
const std::string kDeleted = "Success deleting data.\n\n" + kSaved;

B Renumbered(B b, std::uint32_t number) {
  b.number = number;
  return b;
}

// Text that trimming or tidying would change, and numbers that would show as -1 if printed as
// signed.
const B kPlain{4294967295u, "tab\there", "cr\r", "trailing  ", "", 0, 0, 4294967295u};
// The same text in all four text fields: a search that listed a book once per matching field would
// show it four times.
const B kSame{1, "Same", "Same", "Same", "Same", 1, 1, 1};

// Show lists the books in table order with their stored numbers and does not save, so no kSaved is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Show, Command,
    ::testing::Values(Case{"EmptyTableWritesNothing", {}, "5\n", Menu() + kEnd, {}},
                      Case{"TextAndNumbersExactlyAsStored",
                           {kPlain, kOdd},
                           "5\n",
                           Menu() + Block(kPlain) + Block(kOdd) + kEnd,
                           {kPlain, kOdd}},
                      Case{"FullTable", Full(), "5\n", Menu() + Blocks(Full()) + kEnd, Full()}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Search, Command,
    ::testing::Values(
        Case{"WholeTitle", kThree, "3\nEmma\n", Menu() + kSearch + Block(kEmma) + kEnd, kThree},
        Case{"WholeAuthor", kThree, "3\nFrank Herbert\n", Menu() + kSearch + Block(kDune) + kEnd,
             kThree},
        Case{"WholePublisher", kThree, "3\nJohn Murray\n", Menu() + kSearch + Block(kEmma) + kEnd,
             kThree},
        Case{"GenreOfSeveralInTableOrder", kThree, "3\nNovel\n",
             Menu() + kSearch + Block(kEmma) + Block(kThree[2]) + kEnd, kThree},
        Case{"EveryFieldMatchingListsTheBookOnce",
             {kSame, kOdd},
             "3\nSame\n",
             Menu() + kSearch + Block(kSame) + kEnd,
             {kSame, kOdd}},
        Case{"CaseMatters", kThree, "3\nfrank herbert\n", Menu() + kSearch + kNotFound + kEnd,
             kThree},
        Case{"OneWordOfATitleIsNoMatch", kThree, "3\nFrank\n", Menu() + kSearch + kNotFound + kEnd,
             kThree},
        Case{"TrailingSpaceIsNoMatch", kThree, "3\nEmma \n", Menu() + kSearch + kNotFound + kEnd,
             kThree},
        Case{"TextIsComparedWithTabsAndSpaces",
             {kPlain},
             "3\ntrailing  \n",
             Menu() + kSearch + Block(kPlain) + kEnd,
             {kPlain}},
        Case{"NumbersAreNotSearched", kThree, "3\n1965\n", Menu() + kSearch + kNotFound + kEnd,
             kThree},
        Case{"EmptyTextDoesNothing", kThree, "3\n\n", Menu() + kSearch + kEnd, kThree},
        Case{"EmptyTable", {}, "3\nEmma\n", Menu() + kSearch + kNotFound + kEnd, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Delete goes by position, then takes one from the stored number of each later book instead of
// numbering afresh. With 10, 20 and 0 stored, deleting the first leaves 19 and 4294967295, as 0
// wraps round. Positions are counted anew after each delete, so choosing 1 twice removes the first
// two books.
INSTANTIATE_TEST_SUITE_P(
    Delete, Command,
    ::testing::Values(
        Case{"First",
             kThree,
             "4\n1\n",
             Menu() + kDelete + kDeleted + kEnd,
             {Renumbered(kEmma, 1), Renumbered(kThree[2], 2)}},
        Case{"Middle",
             kThree,
             "4\n2\n",
             Menu() + kDelete + kDeleted + kEnd,
             {kDune, Renumbered(kThree[2], 2)}},
        Case{"Last", kThree, "4\n3\n", Menu() + kDelete + kDeleted + kEnd, {kDune, kEmma}},
        Case{"Only", {kOdd}, "4\n1\n", Menu() + kDelete + kDeleted + kEnd, {}},
        Case{"StoredNumbersCountDownByOne",
             {Renumbered(kDune, 10), Renumbered(kEmma, 20), Renumbered(kOdd, 0)},
             "4\n1\n",
             Menu() + kDelete + kDeleted + kEnd,
             {Renumbered(kEmma, 19), Renumbered(kOdd, 4294967295u)}},
        Case{"TwiceInARow",
             kThree,
             "4\n1\n4\n1\n",
             Menu() + kDelete + kDeleted + Menu() + kDelete + kDeleted + kEnd,
             {Renumbered(kThree[2], 1)}},
        Case{"ZeroOrLettersEndSilently", kThree, "4\n0\n4\nx\n",
             Menu() + kDelete + Menu() + kDelete + kEnd, kThree},
        Case{"OutsideTheTableIsNotFound", kThree, "4\n4\n4\n-1\n",
             Menu() + kDelete + kNotFound + Menu() + kDelete + kNotFound + kEnd, kThree},
        Case{"EmptyTable", {}, "4\n1\n", Menu() + kDelete + kNotFound + kEnd, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset::testing
