#include "exchange/app_shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "books/book_fields.h"

namespace folioset {
namespace {

struct Read {
  Book book;
  std::vector<AppChange> changes;
};

// One row of `app`'s export with these header names and cells.
Read Row(const char* app, const std::vector<std::string_view>& names,
         const std::vector<std::string_view>& cells, char separator = ',') {
  AppPlan plan;
  EXPECT_EQ(PlanAppColumns(app, separator, names, plan), "");
  Read r;
  std::memset(&r.book, 0, sizeof r.book);
  BuildAppBook(plan, cells, r.book, r.changes);
  return r;
}

std::string Said(const Read& r) {
  std::string s;
  for (const AppChange& c : r.changes) s += (s.empty() ? "" : " | ") + c.what;
  return s;
}

// Numbers as the apps write them: the value kept, and the note, if any.
TEST(AppShapesTest, NumbersAndYearsAsAppsWriteThem) {
  const struct {
    const char* year;   // Zotero's Publication Year
    const char* count;  // its Num Pages
    std::uint32_t copyright, pages;
    const char* said;
  } cases[] = {
      {"1979", "590", 1979, 590, ""},
      {"2006-03-05T01:00:00+01:00", "590 ", 2006, 590, ""},
      {"2006-03", " 590 ", 2006, 590, ""},
      {"05/03/2006", "528 pages", 2006, 528, ""},
      {"0101-01-01T00:00:00+00:00", "?", 0, 0, ""},  // calibre's and LibraryThing's unknown
      {"?", "", 0, 0, ""},
      {"=\"1937\"", "=\"310\"", 1937, 310, ""},  // Goodreads' formulas
      {"-700", "366.0", 0, 366,
       "\"-700\" is a year before the common era, which has no number here; kept 0 (unknown)"},
      {"c1979", "1,024 p.", 1979, 1024, "kept 1979 of \"c1979\""},
      {"650", "xii, 320", 650, 0, "\"xii, 320\" is not a number; kept 0 (unknown)"},
      {"ca. late", "320 (approx.)", 0, 320,
       "\"ca. late\" is not a year; kept 0 (unknown) | kept 320 of \"320 (approx.)\""},
      {"4294967295", "4294967296", 4294967295u, 0,
       "\"4294967296\" is more than 4294967295; kept 0 (unknown)"},
      {"19790", "99999999999999999999999", 19790, 0,
       "\"99999999999999999999999\" is more than 4294967295; kept 0 (unknown)"},
  };
  for (const auto& c : cases) {
    const Read r =
        Row("zotero", {"Title", "Publication Year", "Num Pages"}, {"T", c.year, c.count});
    EXPECT_EQ(r.book.copyright, c.copyright) << c.year;
    EXPECT_EQ(r.book.pages, c.pages) << c.count;
    EXPECT_EQ(Said(r), c.said) << c.year << " " << c.count;
  }
}

TEST(AppShapesTest, EditionsAsOrdinals) {
  for (const auto& [text, value] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"2", 2}, {"2nd", 2}, {"3rd ed.", 3}, {"1st", 1}, {"21st edition", 21}, {"", 0}}) {
    const Read r = Row("zotero", {"Title", "Edition"}, {"T", text});
    EXPECT_EQ(r.book.edition, value) << text;
    EXPECT_EQ(Said(r), "") << text;
  }
}

// A number the first column does not give comes from the next, and the
// note says which was kept.
TEST(AppShapesTest, AYearFromTheNextColumnIsSaid) {
  const std::vector<std::string_view> names = {"Title", "Year Published",
                                               "Original Publication Year"};
  EXPECT_EQ(Row("goodreads", names, {"T", "", "1937"}).book.copyright, 1937u);
  EXPECT_EQ(Said(Row("goodreads", names, {"T", "", "1937"})), "");
  EXPECT_EQ(Row("goodreads", names, {"T", "2002", "1937"}).book.copyright, 2002u);
  const Read r = Row("goodreads", names, {"T", "soon", "1937"});
  EXPECT_EQ(r.book.copyright, 1937u);
  EXPECT_EQ(Said(r), "\"soon\" is not a year; kept 1937 from \"Original Publication Year\"");
  EXPECT_EQ(r.changes[0].column, 1);
}

// Names joined from each app's way of writing them, as "First Last, First Last".
TEST(AppShapesTest, AuthorsJoined) {
  const struct {
    const char* app;
    std::vector<std::string_view> names, cells;
    char separator;
    const char* author;
  } cases[] = {
      {"goodreads",
       {"Title", "Author", "Additional Authors"},
       {"T", "Terry Pratchett", "Neil Gaiman, Terry Pratchett,  Ann Lee "},
       ',',
       "Terry Pratchett, Neil Gaiman, Ann Lee"},
      {"calibre",
       {"title", "authors"},
       {"T", "Brian Kernighan & Dennis Ritchie"},
       ',',
       "Brian Kernighan, Dennis Ritchie"},
      {"openlibrary", {"Title", "Authors"}, {"T", "A One | B Two"}, ',', "A One, B Two"},
      {"bookcatalogue",
       {"title", "author_details"},
       {"T", "Tolkien, J. R. R.|Lee, Alan"},
       ',',
       "J. R. R. Tolkien, Alan Lee"},
      {"zotero",
       {"Title", "Author"},
       {"T", "King, Martin Luther, Jr.; Homer; Doe, Jane"},
       ',',
       "Martin Luther King Jr., Homer, Jane Doe"},
      // Only Secondary Authors whose role is Author, or not given.
      {"librarything",
       {"Title", "Primary Author", "Secondary Author", "Secondary Author Roles"},
       {"T", "Eco, Umberto", "Weaver, William|Lee, Ann|Roe, Bo", "Translator|Author|"},
       '\t',
       "Umberto Eco, Ann Lee, Bo Roe"},
      {"storygraph",
       {"Title", "Authors", "Contributors"},
       {"T", "Umberto Eco", "William Weaver   (Translator)"},
       ',',
       "Umberto Eco"},
  };
  for (const auto& c : cases) {
    const Read r = Row(c.app, c.names, c.cells, c.separator);
    EXPECT_EQ(TextView(r.book, kGivenFields[1]), c.author) << c.app;
    EXPECT_EQ(Said(r), "") << c.app;
  }
}

// Texts too long for their fields are cut at a character boundary, never
// inside one, with the bytes kept said; the author after the joining.
TEST(AppShapesTest, LongTextsAreCutWithANote) {
  const std::string title = std::string(198, 'x') + "\xc3\xa9" + "tail";
  const std::string many = std::string(100, 'a') + " & " + std::string(60, 'b');
  const Read r = Row("calibre", {"title", "authors"}, {title, many});
  EXPECT_EQ(TextView(r.book, kGivenFields[0]), std::string(198, 'x'));
  EXPECT_EQ(TextView(r.book, kGivenFields[1]), std::string(100, 'a') + ", " + std::string(47, 'b'));
  EXPECT_EQ(Said(r),
            "cut to 198 of its 204 bytes (it can hold 199) | cut to 149 of its 162 bytes (it can "
            "hold 149)");
  EXPECT_EQ(r.changes[1].column, 1);
}

// However many names a list holds, the cut says the bytes of all of them
// joined, and keeps the first.
TEST(AppShapesTest, AListOfManyNamesIsCutAndCounted) {
  std::string list, joined;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "Name" + std::to_string(i);
    list += (i ? " | " : "") + name;
    joined += (i ? ", " : "") + name;
  }
  const Read r = Row("openlibrary", {"Title", "Authors"}, {"T", list});
  EXPECT_EQ(TextView(r.book, kGivenFields[1]), joined.substr(0, 149));
  EXPECT_EQ(Said(r),
            "cut to 149 of its " + std::to_string(joined.size()) + " bytes (it can hold 149)");
}

TEST(AppShapesTest, LineBreaksBecomeSpacesAndPublicationsTheirName) {
  const Read r = Row("librarything", {"Title", "Publication"},
                     {"Poems\r\nSelected\nAgain", "Gallimard (1979), Poche"}, '\t');
  EXPECT_EQ(TextView(r.book, kGivenFields[0]), "Poems Selected Again");
  EXPECT_EQ(TextView(r.book, kGivenFields[2]), "Gallimard");
  EXPECT_EQ(Said(r), "a line break made a space");
  EXPECT_EQ(
      TextView(
          Row("librarything", {"'TITLE'", "'PUBLICATION INFO'"}, {"T", "Publisher Unknown"}).book,
          kGivenFields[2]),
      "");
}

// Every export shape goes out and comes back: the author split between
// Author and Additional Authors only where reading it back gives it whole.
TEST(AppShapesTest, GoodreadsAuthorsReadBackWhole) {
  for (const char* author : {"Ann Bell", "Ann Bell, Cy Dunn, Ed Fox", " lead", "A,B", "A, , B",
                             "A, A", "Tolkien, J.R.R.", ""}) {
    Book b;
    std::memset(&b, 0, sizeof b);
    std::strcpy(b.title, "T");
    std::strcpy(b.author, author);
    std::string csv;
    AppendGoodreadsCsv(&b, 1, csv);
    const std::string line = csv.substr(csv.find('\n') + 1);
    // Author is the third field, Additional Authors the fifth; no quotes
    // here but around texts that hold commas or spaces at an end.
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char ch = line[i];
      if (ch == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if ((ch == ',' || ch == '\n') && !quoted) {
        fields.push_back(field);
        field.clear();
      } else {
        field += ch;
      }
    }
    ASSERT_EQ(fields.size(), 24u) << author;
    EXPECT_EQ(GoodreadsAuthors(fields[2], fields[4]), author) << author;
  }
}

// The header's note names what the app never gives, and the columns the
// file lacks for fields no other of its columns gives.
TEST(AppShapesTest, TheHeaderNoteSaysWhatBooksWillLack) {
  const struct {
    const char* app;
    std::vector<std::string_view> names;
    const char* note;
  } cases[] = {
      {"goodreads",
       {"Title", "Author", "Publisher", "Year Published", "Number of Pages"},
       "a Goodreads export has no genre, edition; books get empty text or 0 there"},
      {"goodreads",
       {"Title", "Additional Authors", "Original Publication Year"},
       "a Goodreads export has no genre, edition; this one has no column \"Publisher\", "
       "\"Number of Pages\"; books get empty text or 0 there"},
      {"openlibrary",
       {"Title", "Authors", "First Publish Year"},
       "an Open Library export has no publisher, genre, edition, pages; books get empty text or "
       "0 there"},
  };
  for (const auto& c : cases) {
    AppPlan plan;
    ASSERT_EQ(PlanAppColumns(c.app, ',', c.names, plan), "");
    EXPECT_EQ(AppHeaderNote(plan), c.note);
  }
}

TEST(AppShapesTest, EveryAppIsNamedAndHasItsTitleFirst) {
  EXPECT_EQ(AppNames(),
            "goodreads, storygraph, librarything, calibre, bookwyrm, libib, bookcatalogue, "
            "openlibrary, zotero");
  for (const AppShape& s : AppShapes()) {
    EXPECT_TRUE(KnownApp(s.name));
    EXPECT_EQ(s.columns[0].field, 0) << s.name;
  }
  EXPECT_FALSE(KnownApp("kindle"));
  EXPECT_TRUE(KnownApp("GoodReads"));
  EXPECT_EQ(AppSeparator("librarything", "Book Id\tTitle"), '\t');
  EXPECT_EQ(AppSeparator("librarything", "'TITLE','DATE'"), ',');
  EXPECT_EQ(AppSeparator("goodreads", "Book Id\tTitle"), ',');
}

}  // namespace
}  // namespace folioset
