// The exports of other book apps (Goodreads, StoryGraph, LibraryThing,
// calibre...): for each, which of its columns make which field of a book and
// how its values are written, in one table; and the lenient reading that
// turns a row of such an export into a book, saying each value it had to
// change. Knows header names and cell texts, nothing of CSV syntax, files or
// consoles: the CSV reader (and any reader of rows) gives it the cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "books/book.h"
#include "exchange/csv.h"

namespace folioset {

// How a column's value is read.
enum class Take : unsigned char {
  kText,            // a text as written
  kPublication,     // LibraryThing's "Gallimard (1979), Poche": the name before " ("
  kName,            // one name as written
  kLastFirst,       // one name written "Last, First"
  kNames,           // names between AppColumn::list, each as written
  kNamesLastFirst,  // the same, each "Last, First"
  kYear,            // a year, alone or leading a date
  kCount,           // a whole number, maybe followed by its unit: 2nd, 528 pages
};

struct AppColumn {
  int field;           // index in kGivenFields
  const char* header;  // as the app writes it; letter case and spaces aside
  Take take;
  const char* list = nullptr;   // kNames, kNamesLastFirst: what stands between names
  const char* roles = nullptr;  // the header of the column that gives each name's role, in
                                // the same order; only names whose role is empty or
                                // "Author" are authors
};

// One shape of one app's export. An app that has written more than one
// shape has an entry for each, under the same name.
struct AppShape {
  const char* name;     // as --from takes it
  const char* label;    // as messages name the app
  const char* variant;  // which of the app's shapes, for messages; "" if it has one
  char separator;       // between fields; a tab-separated file has no quoting
  const AppColumn* columns;
  int count;
  const char* lacks;  // what the app's export does not give, for the help
};

// Every shape, in the order the help lists them.
const std::vector<AppShape>& AppShapes();

// Whether `name` names an app (ASCII letter case aside).
bool KnownApp(std::string_view name);

// The apps' names, "goodreads, storygraph, ...".
std::string AppNames();

// The byte between fields in an export of `app` whose first line is
// `first_line`: a tab where the app writes tab-separated files and the line
// holds one, else a comma.
char AppSeparator(std::string_view app, std::string_view first_line);

// Which header column each column of the chosen shape is in.
struct AppPlan {
  const AppShape* shape = nullptr;
  std::vector<int> at;     // per shape column: its index in the header, or -1
  std::vector<int> roles;  // per shape column: its roles column, or -1
};

// Chooses, of the shapes of `app` read with `separator` (any, where it is
// '\0', as for a sheet), the one whose title column `names` holds, and finds
// its columns. Returns what is wrong (that
// the file is not that app's export, naming what is missing), or "".
std::string PlanAppColumns(std::string_view app, char separator,
                           const std::vector<std::string_view>& names, AppPlan& plan);

// The note on what the books will lack: the fields the app does not give,
// and those whose columns the header lacks; "" when every field is given.
std::string AppHeaderNote(const AppPlan& plan);

// A value that could not be kept as written, or a refusal.
struct AppChange {
  int column;        // the header column of the value
  int field;         // index in kGivenFields
  std::string what;  // what was done, or what is wrong
  bool refused = false;
};

// Reads one row: `cells` holds the text of every header column (those the
// plan does not use may be empty). Fills the fields of `b`, which is zeroed,
// and adds one change for each value it had to cut or could not read (kept
// as 0, unknown) and a refusal for an empty title.
void BuildAppBook(const AppPlan& plan, const std::vector<std::string_view>& cells, Book& b,
                  std::vector<AppChange>& changes);

// The author text made of a Goodreads export's Author and Additional Authors,
// as BuildAppBook makes it.
std::string GoodreadsAuthors(std::string_view author, std::string_view additional);

// ---- Out, in the shape other apps read ----------------------------------------

// The header line of a Goodreads library export.
inline constexpr char kGoodreadsHeader[] =
    "Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,Average Rating,"
    "Publisher,Binding,Number of Pages,Year Published,Original Publication Year,Date Read,"
    "Date Added,Bookshelves,Bookshelves with positions,Exclusive Shelf,My Review,Spoiler,"
    "Private Notes,Read Count,Owned Copies";

// Appends the books as a Goodreads library export: its header, then a line a
// book with Title, Author, Additional Authors, Publisher, Number of Pages and
// Year Published filled (0 written as empty) and the other columns empty.
// Returns how many books have a genre or an edition, which that shape has
// no column for.
int AppendGoodreadsCsv(const Book* books, int n, std::string& out);

}  // namespace folioset
