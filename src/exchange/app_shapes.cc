#include "exchange/app_shapes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/import_text.h"

namespace folioset {
namespace {

// Fields by their index in kGivenFields.
constexpr int kTitle = 0;
constexpr int kAuthor = 1;
constexpr int kPublisher = 2;
constexpr int kGenre = 3;
constexpr int kCopyright = 4;
constexpr int kEdition = 5;
constexpr int kPages = 6;

// ---- The shapes ------------------------------------------------------------------
// Each app's columns, from the header lines its export writes. Where two
// columns feed one number, the first that gives one wins; where they feed
// the author, their names are joined.

constexpr AppColumn kGoodreads[] = {
    {kTitle, "Title", Take::kText},
    {kAuthor, "Author", Take::kName},
    {kAuthor, "Additional Authors", Take::kNames, ","},
    {kPublisher, "Publisher", Take::kText},
    {kCopyright, "Year Published", Take::kYear},
    {kCopyright, "Original Publication Year", Take::kYear},
    {kPages, "Number of Pages", Take::kCount},
};
// Translators, editors and illustrators are in Contributors, which is not read.
constexpr AppColumn kStoryGraph[] = {
    {kTitle, "Title", Take::kText},
    {kAuthor, "Authors", Take::kNames, ","},
};
constexpr AppColumn kLibraryThing[] = {
    {kTitle, "Title", Take::kText},
    {kAuthor, "Primary Author", Take::kLastFirst},
    {kAuthor, "Secondary Author", Take::kNamesLastFirst, "|", "Secondary Author Roles"},
    {kPublisher, "Publication", Take::kPublication},
    {kCopyright, "Date", Take::kYear},
    {kPages, "Page Count", Take::kCount},
};
constexpr AppColumn kLibraryThing2014[] = {
    {kTitle, "'TITLE'", Take::kText},
    {kAuthor, "'AUTHOR (first, last)'", Take::kName},
    {kPublisher, "'PUBLICATION INFO'", Take::kPublication},
    {kCopyright, "'DATE'", Take::kYear},
};
constexpr AppColumn kCalibre[] = {
    {kTitle, "title", Take::kText},
    {kAuthor, "authors", Take::kNames, " & "},
    {kPublisher, "publisher", Take::kText},
    {kCopyright, "pubdate", Take::kYear},
};
constexpr AppColumn kBookWyrm[] = {
    {kTitle, "title", Take::kText},
    {kAuthor, "author_text", Take::kNames, ","},
    {kPages, "pages", Take::kCount},
};
constexpr AppColumn kLibib[] = {
    {kTitle, "title", Take::kText},         {kAuthor, "creators", Take::kNames, ","},
    {kPublisher, "publisher", Take::kText}, {kCopyright, "publish_date", Take::kYear},
    {kPages, "length", Take::kCount},
};
constexpr AppColumn kBookCatalogue[] = {
    {kTitle, "title", Take::kText},
    {kAuthor, "author_details", Take::kNamesLastFirst, "|"},
    {kPublisher, "publisher", Take::kText},
    {kGenre, "genre", Take::kText},
    {kCopyright, "date_published", Take::kYear},
    {kPages, "pages", Take::kCount},
};
constexpr AppColumn kOpenLibrary[] = {
    {kTitle, "Title", Take::kText},
    {kAuthor, "Authors", Take::kNames, "|"},
    {kCopyright, "First Publish Year", Take::kYear},
};
// Its Pages is the page range of an article; a book's count is Num Pages.
constexpr AppColumn kZotero[] = {
    {kTitle, "Title", Take::kText},         {kAuthor, "Author", Take::kNamesLastFirst, ";"},
    {kPublisher, "Publisher", Take::kText}, {kCopyright, "Publication Year", Take::kYear},
    {kEdition, "Edition", Take::kCount},    {kPages, "Num Pages", Take::kCount},
};

template <std::size_t N>
AppShape Shape(const char* name, const char* label, const char* variant, char separator,
               const AppColumn (&columns)[N], const char* lacks) {
  return {name, label, variant, separator, columns, static_cast<int>(N), lacks};
}

// ---- Reading values ----------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWith(std::string_view s, std::string_view start) {
  return s.substr(0, start.size()) == start;
}

// A spreadsheet formula that only protects a text, as Goodreads writes its
// ISBNs: ="0060853980".
std::string_view WithoutFormula(std::string_view s) {
  if (s.size() >= 3 && StartsWith(s, "=\"") && s.back() == '"') return s.substr(2, s.size() - 3);
  return s;
}

class RowReader {
 public:
  RowReader(const AppPlan& plan, const std::vector<std::string_view>& cells, Book& b,
            std::vector<AppChange>& changes)
      : plan_(plan), cells_(cells), book_(b), changes_(changes) {}

  void Read() {
    for (int f = 0; f < kCsvFields; ++f) {
      if (f == kAuthor) {
        Authors();
      } else if (kGivenFields[f].kind == FieldKind::kText) {
        Text(f);
      } else {
        Number(f);
      }
    }
  }

 private:
  void Change(int column, int field, std::string what, bool refused = false) {
    changes_.push_back({column, field, std::move(what), refused});
  }

  // The cell of shape column i, as the app meant it; a line break, which no
  // field can hold, becomes a space.
  std::string_view Value(int i, std::string& scratch) {
    const int at = plan_.at[static_cast<std::size_t>(i)];
    std::string_view s = WithoutFormula(cells_[static_cast<std::size_t>(at)]);
    if (s.find('\n') == std::string_view::npos) return s;
    scratch.clear();
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') continue;
      scratch += s[k] == '\n' ? ' ' : s[k];
    }
    Change(at, plan_.shape->columns[i].field, "a line break made a space");
    return scratch;
  }

  // Puts `text` in the field, cut to fit; `whole` is the size of the text it
  // starts, where that is longer.
  void Put(int field, int column, std::string_view text, std::size_t whole = 0) {
    const BookField& f = kGivenFields[field];
    const std::size_t limit = f.size - 1;
    std::size_t keep = text.size();
    if (keep > limit) {
      keep = Utf8CutPoint(text, limit);
      Change(column, field,
             "cut to " + std::to_string(keep) + " of its " +
                 std::to_string(std::max(whole, text.size())) + " bytes (it can hold " +
                 std::to_string(limit) + ")");
    }
    if (keep > 0) std::memcpy(TextOf(book_, f), text.data(), keep);
  }

  void Text(int field) {
    const AppShape& s = *plan_.shape;
    int first = -1;
    for (int i = 0; i < s.count; ++i) {
      if (s.columns[i].field != field || plan_.at[static_cast<std::size_t>(i)] < 0) continue;
      if (first < 0) first = plan_.at[static_cast<std::size_t>(i)];
      std::string_view text = Value(i, scratch_);
      if (s.columns[i].take == Take::kPublication) text = Publisher(text);
      if (text.empty()) continue;
      Put(field, plan_.at[static_cast<std::size_t>(i)], text);
      return;
    }
    if (field == kTitle) {
      Change(first, field, "empty; every book needs a title", true);
    }
  }

  static std::string_view Publisher(std::string_view text) {
    text = TrimSpaces(text);
    if (SameName(text, "Publisher Unknown")) return {};
    return TrimSpaces(text.substr(0, text.find(" (")));
  }

  void Authors() {
    const AppShape& s = *plan_.shape;
    names_.clear();
    joined_ = 0;
    int first = -1;
    for (int i = 0; i < s.count; ++i) {
      const AppColumn& c = s.columns[i];
      const int at = plan_.at[static_cast<std::size_t>(i)];
      if (c.field != kAuthor || at < 0) continue;
      if (first < 0) first = at;
      const std::string_view cell = Value(i, scratch_);
      const int roles_at = plan_.roles[static_cast<std::size_t>(i)];
      const std::string_view roles =
          roles_at < 0 ? std::string_view() : cells_[static_cast<std::size_t>(roles_at)];
      AddNames(c, cell, roles);
    }
    if (names_.empty()) return;
    std::string joined = names_[0];
    for (std::size_t k = 1; k < names_.size(); ++k) joined += ", " + names_[k];
    Put(kAuthor, first, joined, joined_);
  }

  void AddNames(const AppColumn& c, std::string_view cell, std::string_view roles) {
    if (c.take == Take::kName) {
      if (!TrimSpaces(cell).empty()) Add(std::string(cell));
      return;
    }
    if (c.take == Take::kLastFirst) {
      if (!TrimSpaces(cell).empty()) Add(FirstLast(TrimSpaces(cell)));
      return;
    }
    const std::string_view list = c.list;
    for (;;) {
      const std::size_t end = cell.find(list);
      const std::size_t role_end = roles.find(list);
      const std::string_view name = TrimSpaces(cell.substr(0, end));
      const std::string_view role = TrimSpaces(roles.substr(0, role_end));
      if (!name.empty() && (role.empty() || SameName(role, "Author"))) {
        Add(c.take == Take::kNamesLastFirst ? FirstLast(name) : std::string(name));
      }
      if (end == std::string_view::npos) return;
      cell.remove_prefix(end + list.size());
      roles = role_end == std::string_view::npos ? std::string_view()
                                                 : roles.substr(role_end + list.size());
    }
  }

  // A name is given once, however many columns name it. Names past what
  // the field can hold are only counted, so that a list of any length costs
  // its length, not its length squared.
  void Add(std::string name) {
    const std::size_t separator = names_.empty() ? 0 : 2;
    if (joined_ > kGivenFields[kAuthor].size) {
      joined_ += separator + name.size();
      return;
    }
    for (const std::string& n : names_) {
      if (n == name) return;
    }
    joined_ += separator + name.size();
    names_.push_back(std::move(name));
  }

  // "Tolkien, J. R. R." as "J. R. R. Tolkien"; "King, Martin Luther, Jr." as
  // "Martin Luther King Jr.", so that the comma stays between names.
  static std::string FirstLast(std::string_view name) {
    const std::size_t comma = name.find(',');
    if (comma == std::string_view::npos) return std::string(name);
    const std::string_view last = TrimSpaces(name.substr(0, comma));
    std::string_view rest = TrimSpaces(name.substr(comma + 1));
    std::string_view suffix;
    const std::size_t second = rest.find(',');
    if (second != std::string_view::npos) {
      suffix = TrimSpaces(rest.substr(second + 1));
      rest = TrimSpaces(rest.substr(0, second));
    }
    std::string out(rest);
    if (!last.empty()) out += (out.empty() ? "" : " ") + std::string(last);
    if (!suffix.empty()) out += " " + std::string(suffix);
    return out;
  }

  // The first of the field's columns that gives a number; a value that is
  // none is said with what was kept instead.
  void Number(int field) {
    const AppShape& s = *plan_.shape;
    std::string problem;
    int problem_at = -1;
    for (int i = 0; i < s.count; ++i) {
      const AppColumn& c = s.columns[i];
      const int at = plan_.at[static_cast<std::size_t>(i)];
      if (c.field != field || at < 0) continue;
      const std::string_view text = TrimSpaces(Value(i, scratch_));
      problem_.clear();
      const std::uint32_t value =
          c.take == Take::kYear ? Year(text, at, field) : Count(text, at, field);
      if (!problem_.empty() && problem_at < 0) {
        problem = problem_;
        problem_at = at;
      }
      if (value != 0) {
        SetNumber(book_, kGivenFields[field], value);
        if (problem_at >= 0) {
          Change(problem_at, field,
                 problem + "; kept " + std::to_string(value) + " from " + Shown(c.header));
        }
        return;
      }
    }
    if (problem_at >= 0) Change(problem_at, field, problem + "; kept 0 (unknown)");
  }

  static bool Unknown(std::string_view text) {
    return text.empty() || text == "?" || SameName(text, "unknown");
  }

  // Reads the digits at the start of `text` (a comma before each three, as
  // in 1,024, allowed) into `value`; returns how many bytes they took, or 0
  // if there are none. `value` is above kMaxNumber when they are.
  static std::size_t Digits(std::string_view text, std::uint64_t& value) {
    value = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      if (IsDigit(text[i])) {
        if (value <= kMaxNumber) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
      } else if (text[i] == ',' && i > 0 && i + 3 < text.size() && IsDigit(text[i + 1]) &&
                 IsDigit(text[i + 2]) && IsDigit(text[i + 3]) &&
                 (i + 4 == text.size() || !IsDigit(text[i + 4]))) {
        ++i;
      } else {
        break;
      }
    }
    return i;
  }

  std::uint32_t TooBig(std::string_view text) {
    problem_ = Shown(text) + " is more than 4294967295";
    return 0;
  }

  std::uint32_t NotANumber(std::string_view text, const char* what) {
    problem_ = Shown(text) + " is not " + what;
    return 0;
  }

  // 1979, 2006-03, 2006-03-05T01:00:00+01:00, 05/03/2006, c1979: the year.
  std::uint32_t Year(std::string_view text, int at, int field) {
    // calibre's date for none at all.
    if (Unknown(text) || StartsWith(text, "0101-01-01")) return 0;
    if (text[0] == '-' && text.size() > 1 && IsDigit(text[1])) {
      problem_ = Shown(text) + " is a year before the common era, which has no number here";
      return 0;
    }
    std::uint64_t value;
    const std::size_t n = Digits(text, value);
    if (n == text.size()) {
      return value > kMaxNumber ? TooBig(text) : static_cast<std::uint32_t>(value);
    }
    // The first four digits that stand alone; the rest should be a date's.
    bool date = true;
    std::size_t year = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (IsDigit(text[i])) {
        std::size_t j = i;
        while (j < text.size() && IsDigit(text[j])) ++j;
        if (j - i == 4 && year == std::string_view::npos) year = i;
        i = j - 1;
      } else if (std::strchr("-/.:T+Z ", text[i]) == nullptr) {
        date = false;
      }
    }
    if (year == std::string_view::npos) return NotANumber(text, "a year");
    std::uint32_t y = 0;
    for (char c : text.substr(year, 4)) y = y * 10 + static_cast<std::uint32_t>(c - '0');
    if (!date) Change(at, field, "kept " + std::to_string(y) + " of " + Shown(text));
    return y;
  }

  // 590, "590 ", 528 pages, 2nd, 2nd ed., 366.0: the whole number.
  std::uint32_t Count(std::string_view text, int at, int field) {
    if (Unknown(text)) return 0;
    std::uint64_t value;
    const std::size_t n = Digits(text, value);
    if (n == 0) return NotANumber(text, "a number");
    if (value > kMaxNumber) return TooBig(text);
    std::string rest;
    for (char c : TrimSpaces(text.substr(n))) rest += Lower(c);
    std::string_view r = rest;
    // 366.0, as a program that keeps every number as a fraction writes it.
    if (!r.empty() && r[0] == '.') {
      std::size_t zeros = 1;
      while (zeros < r.size() && r[zeros] == '0') ++zeros;
      if (zeros > 1 || zeros == r.size()) r.remove_prefix(zeros);
    }
    for (const char* ordinal : {"st", "nd", "rd", "th"}) {
      if (StartsWith(r, ordinal)) {
        r.remove_prefix(2);
        break;
      }
    }
    r = TrimSpaces(r);
    static constexpr const char* kUnits[] = {"",      "p",  "p.",  "pp",  "pp.",     "page",
                                             "pages", "ed", "ed.", "edn", "edition", "pgs"};
    for (const char* unit : kUnits) {
      if (r == unit) return static_cast<std::uint32_t>(value);
    }
    Change(at, field, "kept " + std::to_string(value) + " of " + Shown(text));
    return static_cast<std::uint32_t>(value);
  }

  const AppPlan& plan_;
  const std::vector<std::string_view>& cells_;
  Book& book_;
  std::vector<AppChange>& changes_;
  std::vector<std::string> names_;
  std::size_t joined_ = 0;  // the bytes of the names joined, counted past those kept
  std::string scratch_;
  std::string problem_;  // why the value just read is none
};

// "a " or "an ", as the name that follows is spoken.
std::string Article(std::string_view name) {
  return !name.empty() && std::strchr("AEIOU", name[0]) != nullptr ? "an " : "a ";
}

// Text in a CSV field: quoted when it holds a comma, a quote, CR or LF, or
// starts or ends with a space, which a reader might trim.
void AppendField(std::string_view text, std::string& out) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendNumber(std::uint32_t value, std::string& out) {
  if (value != 0) out += std::to_string(value);
}

}  // namespace

const std::vector<AppShape>& AppShapes() {
  static const std::vector<AppShape> shapes = {
      Shape("goodreads", "Goodreads", "", ',', kGoodreads, "genre, edition"),
      Shape("storygraph", "StoryGraph", "", ',', kStoryGraph,
            "publisher, genre, copyright, edition, pages"),
      Shape("librarything", "LibraryThing", "tab-separated", '\t', kLibraryThing, "genre, edition"),
      Shape("librarything", "LibraryThing", "2014 CSV", ',', kLibraryThing2014,
            "genre, edition, pages"),
      Shape("calibre", "calibre", "", ',', kCalibre, "genre, edition, pages"),
      Shape("bookwyrm", "BookWyrm", "", ',', kBookWyrm, "publisher, genre, copyright, edition"),
      Shape("libib", "Libib", "", ',', kLibib, "genre, edition"),
      Shape("bookcatalogue", "Book Catalogue", "", ',', kBookCatalogue, "edition"),
      Shape("openlibrary", "Open Library", "", ',', kOpenLibrary,
            "publisher, genre, edition, pages"),
      Shape("zotero", "Zotero", "", ',', kZotero, "genre"),
  };
  return shapes;
}

bool KnownApp(std::string_view name) {
  for (const AppShape& s : AppShapes()) {
    if (SameName(name, s.name)) return true;
  }
  return false;
}

std::string AppNames() {
  std::string names;
  for (const AppShape& s : AppShapes()) {
    if (names.find(s.name) != std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + std::string(s.name);
  }
  return names;
}

char AppSeparator(std::string_view app, std::string_view first_line) {
  for (const AppShape& s : AppShapes()) {
    if (SameName(app, s.name) && s.separator == '\t' &&
        first_line.find('\t') != std::string_view::npos) {
      return '\t';
    }
  }
  return ',';
}

std::string PlanAppColumns(std::string_view app, char separator,
                           const std::vector<std::string_view>& names, AppPlan& plan) {
  auto find = [&names](std::string_view header) {
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (SameName(TrimSpaces(names[c]), header)) return static_cast<int>(c);
    }
    return -1;
  };
  std::string label;
  std::string missing;
  for (const AppShape& s : AppShapes()) {
    if (!SameName(app, s.name)) continue;
    label = s.label;
    const char* title = s.columns[0].header;
    const std::string as_in =
        *s.variant == '\0' ? "" : std::string(" (as in its ") + s.variant + " export)";
    if (separator != '\0' && s.separator != separator) {
      missing += missing.empty() ? "the header has " : ", and ";
      missing += separator == '\t'
                     ? std::string("tabs between its names (unlike its ") + s.variant + " export)"
                     : "no tab between its names" + as_in;
      continue;
    }
    if (find(title) < 0) {
      missing += missing.empty() ? "the header has " : ", and ";
      missing += "no column " + Shown(title) + as_in;
      continue;
    }
    plan.shape = &s;
    plan.at.assign(static_cast<std::size_t>(s.count), -1);
    plan.roles.assign(static_cast<std::size_t>(s.count), -1);
    for (int i = 0; i < s.count; ++i) {
      plan.at[static_cast<std::size_t>(i)] = find(s.columns[i].header);
      if (s.columns[i].roles != nullptr) {
        plan.roles[static_cast<std::size_t>(i)] = find(s.columns[i].roles);
      }
    }
    return "";
  }
  return "not " + Article(label) + label + " export: " + missing;
}

std::string AppHeaderNote(const AppPlan& plan) {
  const AppShape& s = *plan.shape;
  std::string note;
  if (*s.lacks != '\0') {
    note = Article(s.label) + s.label + " export has no " + s.lacks;
  }
  std::string missing;
  // A column is missed only where no other column gives its field.
  for (int i = 1; i < s.count; ++i) {
    bool given = false;
    for (int j = 0; j < s.count; ++j) {
      given |=
          s.columns[j].field == s.columns[i].field && plan.at[static_cast<std::size_t>(j)] >= 0;
    }
    if (given) continue;
    missing += (missing.empty() ? "" : ", ") + Shown(s.columns[i].header);
  }
  if (!missing.empty()) {
    note += (note.empty() ? "" : "; ") + std::string("this one has no column ") + missing;
  }
  if (note.empty()) return "";
  return note + "; books get empty text or 0 there";
}

void BuildAppBook(const AppPlan& plan, const std::vector<std::string_view>& cells, Book& b,
                  std::vector<AppChange>& changes) {
  RowReader(plan, cells, b, changes).Read();
}

std::string GoodreadsAuthors(std::string_view author, std::string_view additional) {
  static const AppPlan plan = [] {
    AppPlan p;
    const std::vector<std::string_view> names = {"Title", "Author", "Additional Authors"};
    PlanAppColumns("goodreads", ',', names, p);
    return p;
  }();
  const std::vector<std::string_view> cells = {"t", author, additional};
  Book b;
  std::memset(&b, 0, sizeof b);
  std::vector<AppChange> changes;
  BuildAppBook(plan, cells, b, changes);
  return std::string(TextView(b, kGivenFields[kAuthor]));
}

int AppendGoodreadsCsv(const Book* books, int n, std::string& out) {
  out += kGoodreadsHeader;
  out += '\n';
  int lost = 0;
  for (int i = 0; i < n; ++i) {
    const Book& b = books[i];
    const std::string_view author = TextView(b, kGivenFields[kAuthor]);
    // The first name in Author and the others in Additional Authors, as
    // Goodreads writes them, where reading them back gives the same text.
    std::string_view first = author;
    std::string_view others;
    const std::size_t comma = author.find(", ");
    if (comma != std::string_view::npos &&
        GoodreadsAuthors(author.substr(0, comma), author.substr(comma + 2)) == author) {
      first = author.substr(0, comma);
      others = author.substr(comma + 2);
    }
    out += ',';
    AppendField(TextView(b, kGivenFields[kTitle]), out);
    out += ',';
    AppendField(first, out);
    out += ",,";
    AppendField(others, out);
    out += ",,,,,";
    AppendField(TextView(b, kGivenFields[kPublisher]), out);
    out += ",,";
    AppendNumber(b.pages, out);
    out += ',';
    AppendNumber(b.copyright, out);
    out += ",,,,,,,,,,,\n";
    if (b.genre[0] != '\0' || b.edition != 0) ++lost;
  }
  return lost;
}

}  // namespace folioset
