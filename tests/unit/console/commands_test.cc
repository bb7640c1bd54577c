// The menu's commands in-process: a scripted Input, a captured Output and a
// data file in a temporary directory. The whole program is run elsewhere;
// here a command's prompts, its fields and what it saves are checked case by
// case, fast.
#include "console/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "books/book_fields.h"
#include "storage/data_file.h"
#include "temp_dir.h"
#include "test_books.h"

namespace folioset {
namespace {

using testing::MakeBook;

class CommandsInProcess : public ::testing::Test {
 protected:
  // Runs `command` on the table with `script` as its input, and returns what
  // it wrote.
  template <typename Command>
  std::string Run(Command command, const std::string& script) {
    Input in(script);
    Output out;
    const std::string path = dir_.File(kDataFileName);
    Session s{*table_, in, out, PosixFileOps(), path.c_str()};
    command(s);
    return out.Captured();
  }

  // The table as the data file now holds it.
  std::unique_ptr<BookTable> Saved() {
    auto t = testing::NewTable();
    EXPECT_EQ(LoadBooks(*t, PosixFileOps(), dir_.File(kDataFileName).c_str()), FileStatus::kLoaded);
    return t;
  }

  testing::TempDir dir_;
  std::unique_ptr<BookTable> table_ = testing::NewTable();
};

// Each field asked for in its turn lands in that field and no other: a table
// of prompts that slipped by one would put the author into the publisher.
TEST_F(CommandsInProcess, EnterAsksEveryFieldInOrderAndSavesWhatWasTyped) {
  const std::string said = Run(EnterBooks, "Dune\nFrank Herbert\nChilton\nSF\n1965x\n-1\n412\n\n");
  EXPECT_EQ(said,
            "Enter title (ENTER to quit): Enter author name: Enter bublisher: Enter genre: "
            "Enter copyright date <year>: Enter edition: Enter number of pages: \n"
            "Enter title (ENTER to quit): \nSucces writing FOLIOSET data.\n\n");
  const auto saved = Saved();
  ASSERT_EQ(saved->Count(), 1);
  const Book& b = saved->At(1);
  EXPECT_EQ(b.number, 1u);
  EXPECT_STREQ(b.title, "Dune");
  EXPECT_STREQ(b.author, "Frank Herbert");
  EXPECT_STREQ(b.publisher, "Chilton");
  EXPECT_STREQ(b.genre, "SF");
  EXPECT_EQ(b.copyright, 1965u);
  EXPECT_EQ(b.edition, 4294967295u);
  EXPECT_EQ(b.pages, 412u);
}

struct EditCase {
  const char* name;
  int field;  // the given field typed anew, in the order of kGivenFields
  const char* typed;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditOneField : public CommandsInProcess, public ::testing::WithParamInterface<EditCase> {};

// An edit that types one field changes that field alone; an empty answer
// keeps a field, and the book keeps its number.
TEST_P(EditOneField, ChangesThatFieldAlone) {
  const Book before = MakeBook(1, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412);
  testing::AddStored(*table_, before);
  std::string script = "1\n";
  for (int k = 0; k < kGivenFields.size(); ++k) {
    script += (k == GetParam().field ? std::string(GetParam().typed) : "") + "\n";
  }
  const std::string said = Run(EditBook, script);
  EXPECT_EQ(said,
            "Enter number to edit: \nEnter title: Enter author name: Enter bublisher: "
            "Enter genre: Enter copyright date <year>: Enter edition: Enter number of pages: "
            "\nSuccess editing data.\n\nSucces writing FOLIOSET data.\n\n");
  const auto saved = Saved();
  ASSERT_EQ(saved->Count(), 1);
  const Book& after = saved->At(1);
  EXPECT_EQ(after.number, 1u);
  for (int k = 0; k < kGivenFields.size(); ++k) {
    const BookField& f = kGivenFields[k];
    const bool typed = k == GetParam().field;
    if (f.kind == FieldKind::kText) {
      EXPECT_EQ(TextView(after, f), typed ? GetParam().typed : TextView(before, f)) << f.name;
    } else {
      EXPECT_EQ(NumberOf(after, f), typed ? static_cast<std::uint32_t>(std::stoll(GetParam().typed))
                                          : NumberOf(before, f))
          << f.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditOneField,
    ::testing::Values(EditCase{"Title", 0, "Children of Dune"}, EditCase{"Author", 1, "F. Herbert"},
                      EditCase{"Publisher", 2, "Ace"}, EditCase{"Genre", 3, "Science fiction"},
                      EditCase{"Copyright", 4, "1976"}, EditCase{"Edition", 5, "2"},
                      EditCase{"Pages", 6, "444"}, EditCase{"Nothing", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field's line, labelled, in record order; numbers unsigned.
TEST(ShowBook, WritesTheEightLinesInRecordOrder) {
  Output out;
  ShowBook(out, MakeBook(7, "Dune", "Frank Herbert", "", "SF", 1965, 4294967295u, 0));
  EXPECT_EQ(out.Captured(),
            "Number: 7\nTitle: Dune\nAuthor: Frank Herbert\nPublisher: \nGenre: SF\n"
            "Copyright: 1965\nEdition: 4294967295\nPages: 0\n");
}

// A text that fills its field, with no terminator, shows whole and no byte of
// the next field; one a byte shorter shows up to its terminator; so do those
// about as long as the first bytes of a field the listing copies and looks
// at (64, in 16-byte lanes), with the bytes after their terminator not zero.
TEST(ShowBook, ShowsTextsThatFillTheirFieldsExactly) {
  // 0 and 1: the field's size less that; the rest: lengths.
  for (const std::size_t given : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66}) {
    SCOPED_TRACE("case " + std::to_string(given));
    Book b = MakeBook(1, "", "", "", "", 1, 2, 3);
    std::string expected = "Number: 1\n";
    const char* labels[] = {"Title: ", "Author: ", "Publisher: ", "Genre: "};
    int k = 0;
    for (const BookField& f : kTextFields) {
      const std::size_t length = given < 2 ? f.size - given : given;
      std::memset(TextOf(b, f), '#', f.size);
      const std::string text(length, static_cast<char>('a' + k));
      std::memcpy(TextOf(b, f), text.data(), text.size());
      if (length < f.size) TextOf(b, f)[length] = '\0';
      expected += labels[k++] + text + "\n";
    }
    expected += "Copyright: 1\nEdition: 2\nPages: 3\n";
    Output out;
    ShowBook(out, b);
    EXPECT_EQ(out.Captured(), expected);
  }
}

// Listings that reach past the end of the output's buffer go out whole, in
// order, wherever the buffer's end falls in them.
TEST(ShowBook, ListingsAcrossTheBuffersEndStayWhole) {
  const Book b = MakeBook(4294967295u, "Dune", "Frank Herbert", "Chilton", "SF", 1965, 1, 412);
  Output one;
  ShowBook(one, b);
  const std::string listing = one.Captured();
  for (const std::size_t before : {Output::kCapacity - 1, Output::kCapacity - listing.size(),
                                   Output::kCapacity - 700, Output::kCapacity - 1000}) {
    Output out;
    const std::string filler(before, '.');
    out.Write(filler);
    for (int i = 0; i < 3; ++i) ShowBook(out, b);
    EXPECT_EQ(out.Captured(), filler + listing + listing + listing) << before << " bytes before";
  }
}

// Plain decimal at every change of length, as the listing's numbers show.
TEST(PutDecimal, WritesEveryLengthOfNumber) {
  std::vector<std::uint32_t> values = {0, 4294967295u, 4294967294u};
  for (std::uint64_t ten = 10; ten <= 1000000000; ten *= 10) {
    values.push_back(static_cast<std::uint32_t>(ten - 1));
    values.push_back(static_cast<std::uint32_t>(ten));
    values.push_back(static_cast<std::uint32_t>(ten + 1));
  }
  for (const std::uint32_t v : values) {
    char out[kMaxDecimal + 1];
    std::memset(out, '#', sizeof out);
    const char* end = PutDecimal(out, v);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(end - out)), std::to_string(v));
    EXPECT_EQ(*end, '#') << v << ": a byte past its digits";
  }
}

}  // namespace
}  // namespace folioset
