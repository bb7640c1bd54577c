#include <algorithm>
#include <cstring>

#include "base/plural.h"
#include "books/utf8.h"
#include "exchange/app_shapes.h"
#include "exchange/csv.h"
#include "exchange/import_text.h"

namespace folioset {
namespace {

constexpr std::uint64_t kMaxNumber = 4294967295u;

// ---- Small text helpers -----------------------------------------------------

int FieldByName(std::string_view name) {
  for (int f = 0; f < kCsvFields; ++f) {
    if (SameName(name, kGivenFields[f].name)) return f;
  }
  return -1;
}

// ---- The scanner: records and fields with their places ----------------------

struct Place {
  int line = 0;  // from 1; 0 means "nowhere"
  int column = 0;
};

struct Field {
  std::string_view raw;  // between the quotes if quoted, doubled quotes still doubled
  Place at;              // where the field starts
  bool quoted = false;
  bool doubled = false;          // raw holds doubled quotes
  bool unclosed = false;         // the input ended inside its quotes
  const char* syntax = nullptr;  // what is wrong with its quotes, if anything
  Place syntax_at;
  Place nul_at;  // first NUL byte
  Place lf_at;   // first LF inside the quotes
  Place cr_at;   // first CR outside quotes that does not end the line
};

// The bytes the scanner must stop at, outside and inside quotes; every other
// byte is text, skipped in a tight loop.
// Without quoting (tab-separated), a quote is text like any other.
struct StopBytes {
  bool plain[256] = {};
  bool quoted[256] = {};
  explicit StopBytes(char separator) {
    for (const char c : {separator, '\n', '\r', '\0'}) plain[static_cast<unsigned char>(c)] = true;
    if (separator != '\t') plain[static_cast<unsigned char>('"')] = true;
    for (const char c : {'\n', '"', '\0'}) quoted[static_cast<unsigned char>(c)] = true;
  }
};

class Scanner {
 public:
  Scanner(std::string_view text, char separator)
      : p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(p_),
        sep_(separator),
        quotes_(separator != '\t'),
        stops_(separator) {}

  // Reads the next record; false when the input is used up. `end` is where
  // its last field stopped, before the line end.
  bool Next(std::vector<Field>& fields, Place& end) {
    if (p_ == end_) return false;
    fields.clear();
    for (;;) {
      Field f;
      f.at = Here();
      if (quotes_ && *p_ == '"') {
        Quoted(f);
      } else {
        Plain(f, p_);
      }
      fields.push_back(f);
      end = Here();
      if (p_ == end_) return true;
      if (*p_ == sep_) {
        ++p_;
        if (p_ == end_) {  // a comma right at the end: one more, empty field
          Field last;
          last.at = Here();
          fields.push_back(last);
          end = Here();
          return true;
        }
        continue;
      }
      if (*p_ == '\r') ++p_;
      if (p_ != end_) NewLine();
      return true;
    }
  }

 private:
  Place Here() const { return {line_, static_cast<int>(p_ - line_start_) + 1}; }

  // Steps over the LF at p_.
  void NewLine() {
    ++p_;
    ++line_;
    line_start_ = p_;
  }

  bool EndsLine(const char* q) const {
    return q == end_ || *q == '\n' || (*q == '\r' && (q + 1 == end_ || q[1] == '\n'));
  }

  // An unquoted field, or what follows a stray closing quote; stops at the
  // comma or line end after it.
  void Plain(Field& f, const char* start) {
    for (;;) {
      while (p_ != end_ && !stops_.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) break;
      const char c = *p_;
      if (c == sep_ || c == '\n') break;
      if (c == '\r') {
        if (EndsLine(p_)) break;
        if (f.cr_at.line == 0) f.cr_at = Here();
      } else if (c == '"') {
        if (f.syntax == nullptr) {
          f.syntax = "stray quote; quote the whole field and double the quotes inside";
          f.syntax_at = Here();
        }
      } else if (c == '\0' && f.nul_at.line == 0) {
        f.nul_at = Here();
      }
      ++p_;
    }
    if (!f.quoted) f.raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  void Quoted(Field& f) {
    f.quoted = true;
    const Place open = Here();
    const char* start = ++p_;
    for (;;) {
      while (p_ != end_ && !stops_.quoted[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) break;
      const char c = *p_;
      if (c == '"') {
        if (p_ + 1 != end_ && p_[1] == '"') {
          f.doubled = true;
          p_ += 2;
          continue;
        }
        f.raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        const Place quote = Here();
        ++p_;
        if (p_ == end_ || *p_ == sep_ || EndsLine(p_)) return;
        f.syntax = "stray quote; a quote inside quotes must be doubled";
        f.syntax_at = quote;
        Plain(f, p_);
        return;
      }
      if (c == '\n') {
        if (f.lf_at.line == 0) f.lf_at = Here();
        NewLine();
        continue;
      }
      if (c == '\0' && f.nul_at.line == 0) f.nul_at = Here();
      ++p_;
    }
    f.raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    f.unclosed = true;
    f.syntax = "the quote opened here is never closed";
    f.syntax_at = open;
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  const char sep_;
  const bool quotes_;
  const StopBytes stops_;
  int line_ = 1;
};

// ---- The importer -----------------------------------------------------------

class Importer {
 public:
  Importer(const ImportOptions& options, ImportReport& report)
      : options_(options), report_(report) {}

  void Run(std::string_view text, BookTable& table) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const char separator = options_.app.empty()
                               ? options_.separator
                               : AppSeparator(options_.app, text.substr(0, text.find('\n')));
    Scanner scanner(text, separator);
    std::vector<Field> fields;
    Place end;
    if (!scanner.Next(fields, end)) {
      Error({1, 1}, "header", "the input is empty; its first line must name the columns");
      return;
    }
    if (!(options_.app.empty() ? ReadHeader(fields) : ReadAppHeader(fields, separator))) return;

    Book* slots = table.FreeSlots();
    const int room = kMaxBooks - table.Count();
    Book spare;
    int rows = 0;
    while (!stopped_ && scanner.Next(fields, end)) {
      Book& b = rows < room ? slots[rows] : spare;
      std::memset(&b, 0, sizeof b);
      if (rows == room) {
        Error(fields[0].at, "row",
              "would be book " + std::to_string(table.Count() + rows + 1) +
                  "; the list holds at most " + std::to_string(kMaxBooks));
      }
      ++rows;
      ReadRow(fields, end, b);
    }
    report_.books = rows;
    if (report_.errors == 0) table.Append(rows);
  }

 private:
  void Line(Place at, const std::string& field, const std::string& what) {
    std::string line = options_.source + ":" + std::to_string(at.line) + ":";
    if (at.column > 0) line += std::to_string(at.column) + ":";
    report_.lines.push_back(line + " " + field + ": " + what);
  }

  void Error(Place at, const std::string& field, const std::string& what) {
    if (report_.errors == kMaxReportedErrors) {
      if (!stopped_) {
        report_.lines.push_back(options_.source + ":" + std::to_string(at.line) +
                                ": stopped reading after " + std::to_string(kMaxReportedErrors) +
                                " errors");
      }
      stopped_ = true;
      return;
    }
    ++report_.errors;
    Line(at, field, what);
  }

  // Whether the header's bytes can be names at all; says why not.
  bool HeaderSound(const std::vector<Field>& header) {
    for (const Field& f : header) {
      if (f.syntax != nullptr) Error(f.syntax_at, "header", f.syntax);
    }
    if (report_.errors > 0) return false;
    // Names are read by the same byte rules as rows. A CR here is most often
    // a file with CR line ends, which would otherwise read as one long header
    // and no books at all; its first one says all there is to say.
    for (const Field& f : header) {
      if (f.nul_at.line != 0) {
        Error(f.nul_at, "header", "NUL byte; no column name can hold one");
        return false;
      }
      if (f.cr_at.line != 0) {
        Error(f.cr_at, "header",
              "CR outside quotes; lines must end in LF or CRLF, not in CR alone");
        return false;
      }
    }
    return true;
  }

  // Matches the header's names to the fields. False if the rows cannot be read.
  bool ReadHeader(const std::vector<Field>& header) {
    if (!HeaderSound(header)) return false;
    columns_ = static_cast<int>(header.size());
    masks_.assign(header.size(), 0);
    names_.clear();
    int found[kCsvFields];
    std::fill(found, found + kCsvFields, -1);
    std::string ignored;
    for (int c = 0; c < columns_; ++c) {
      const Field& f = header[static_cast<std::size_t>(c)];
      names_.emplace_back(Unescaped(f, names_scratch_));
      const std::string_view name = TrimSpaces(names_.back());
      bool known = false;
      for (int b = 0; b < kCsvFields; ++b) {
        if (!SameName(name, TrimSpaces(options_.columns.header[b]))) continue;
        known = true;
        if (found[b] >= 0) {
          Error(f.at, kGivenFields[b].name,
                "a second column named " + Shown(name) + "; the first starts at column " +
                    std::to_string(header[static_cast<std::size_t>(found[b])].at.column));
          continue;
        }
        found[b] = c;
        masks_[static_cast<std::size_t>(c)] |= 1u << b;
      }
      // The number column is expected, and ignored: books get their positions.
      if (!known && !SameName(name, "number")) {
        ignored += (ignored.empty() ? "" : ", ") + Shown(name);
      }
    }
    if (found[0] < 0) {
      Error({1, 1}, "title", "the header has no column named " + Shown(options_.columns.header[0]));
    }
    if (report_.errors > 0) return false;

    std::string missing;
    for (int b = 1; b < kCsvFields; ++b) {
      if (found[b] >= 0) continue;
      missing += missing.empty() ? "" : ", ";
      missing += kGivenFields[b].name;
      if (!SameName(TrimSpaces(options_.columns.header[b]), kGivenFields[b].name)) {
        missing += " (" + Shown(options_.columns.header[b]) + ")";
      }
    }
    if (!missing.empty()) {
      Line({1, 0}, "note", "no column for " + missing + "; books get empty text or 0 there");
    }
    if (!ignored.empty()) Line({1, 0}, "note", "columns ignored: " + ignored);
    return true;
  }

  // The header of an app's export: the columns of its shape, found by name.
  bool ReadAppHeader(const std::vector<Field>& header, char separator) {
    if (!HeaderSound(header)) return false;
    columns_ = static_cast<int>(header.size());
    masks_.assign(header.size(), 0);
    names_.clear();
    for (const Field& f : header) names_.emplace_back(Unescaped(f, names_scratch_));
    const std::vector<std::string_view> names(names_.begin(), names_.end());
    const std::string wrong = PlanAppColumns(options_.app, separator, names, plan_);
    if (!wrong.empty()) {
      Error({1, 1}, "header", wrong);
      return false;
    }
    used_.assign(header.size(), false);
    for (int i = 0; i < plan_.shape->count; ++i) {
      for (const int c :
           {plan_.at[static_cast<std::size_t>(i)], plan_.roles[static_cast<std::size_t>(i)]}) {
        if (c >= 0) used_[static_cast<std::size_t>(c)] = true;
      }
      if (plan_.at[static_cast<std::size_t>(i)] >= 0) {
        masks_[static_cast<std::size_t>(plan_.at[static_cast<std::size_t>(i)])] |=
            1u << plan_.shape->columns[i].field;
      }
    }
    cells_.assign(header.size(), std::string_view());
    cell_texts_.resize(header.size());
    const std::string note = AppHeaderNote(plan_);
    if (!note.empty()) Line({1, 0}, "note", note);
    return true;
  }

  // The name errors in column c are reported under.
  std::string ColumnName(int c) const {
    if (c >= columns_) return "row";
    const unsigned mask = masks_[static_cast<std::size_t>(c)];
    for (int b = 0; b < kCsvFields; ++b) {
      if (mask & (1u << b)) return kGivenFields[b].name;
    }
    return Shown(TrimSpaces(names_[static_cast<std::size_t>(c)]));
  }

  void ReadRow(const std::vector<Field>& fields, Place end, Book& b) {
    const bool app = plan_.shape != nullptr;
    int have = static_cast<int>(fields.size());
    // Some apps end every row with a comma, and some their header too.
    if (app && have == columns_ + 1 && !fields.back().quoted && fields.back().raw.empty()) {
      have = columns_;
    }
    const int errors = report_.errors;
    if (have == 1 && columns_ > 1 && !fields[0].quoted && fields[0].raw.empty()) {
      Error(fields[0].at, "row", "empty line; every line after the header must be a book");
      return;
    }
    for (int c = 0; c < have && !stopped_; ++c) {
      const Field& f = fields[static_cast<std::size_t>(c)];
      if (c == columns_) {
        Error(f.at, "row",
              Plural(have, "field", "fields") + ", but the header has " + std::to_string(columns_));
      }
      if (f.syntax != nullptr) {
        Error(f.syntax_at, ColumnName(c), f.syntax);
      } else if (app && have == columns_) {
        KeepCell(f, c);
      } else if (have == columns_ && masks_[static_cast<std::size_t>(c)] != 0) {
        Fill(f, masks_[static_cast<std::size_t>(c)], b);
      }
    }
    if (app && have == columns_ && report_.errors == errors && !stopped_) {
      changes_.clear();
      BuildAppBook(plan_, cells_, b, changes_);
      for (const AppChange& change : changes_) {
        const Place at = fields[static_cast<std::size_t>(change.column)].at;
        if (change.refused) {
          Error(at, kGivenFields[change.field].name, change.what);
        } else {
          ++report_.changes;
          Line(at, kGivenFields[change.field].name, change.what);
        }
      }
    }
    if (have < columns_ && !fields.back().unclosed) {
      Error(end, ColumnName(have),
            "missing; the row has " + Plural(have, "field", "fields") + ", the header " +
                std::to_string(columns_));
    }
  }

  // Keeps the text of column c for the app's row reader, where it reads it.
  // A line break inside quotes is its to deal with; a NUL byte or a CR
  // outside quotes is a damaged file, as in any CSV.
  void KeepCell(const Field& f, int c) {
    if (!used_[static_cast<std::size_t>(c)]) return;
    if (f.nul_at.line != 0) {
      Error(f.nul_at, ColumnName(c), "NUL byte; no book field can hold one");
      return;
    }
    if (f.cr_at.line != 0) {
      Error(f.cr_at, ColumnName(c), "CR outside quotes; quote the field to keep it");
      return;
    }
    std::string& text = cell_texts_[static_cast<std::size_t>(c)];
    cells_[static_cast<std::size_t>(c)] = f.doubled ? (text = Unescaped(f, scratch_)) : f.raw;
  }

  // Puts the field into every book field its column feeds.
  void Fill(const Field& f, unsigned mask, Book& b) {
    const char* name = nullptr;
    for (int k = 0; k < kCsvFields && name == nullptr; ++k) {
      if (mask & (1u << k)) name = kGivenFields[k].name;
    }
    if (f.nul_at.line != 0) {
      Error(f.nul_at, name, "NUL byte; no book field can hold one");
      return;
    }
    if (f.lf_at.line != 0 && !options_.excel) {
      Error(f.lf_at, name, "line break inside quotes; no book field can hold one");
      return;
    }
    if (f.cr_at.line != 0) {
      Error(f.cr_at, name, "CR outside quotes; quote the field to keep it");
      return;
    }
    const std::string_view text = options_.excel && f.lf_at.line != 0
                                      ? WithCrForLineBreaks(Unescaped(f, quotes_scratch_), scratch_)
                                      : Unescaped(f, scratch_);
    for (int k = 0; k < kCsvFields; ++k) {
      if (!(mask & (1u << k))) continue;
      if (kGivenFields[k].kind == FieldKind::kText) {
        FillText(f, text, k, b);
      } else {
        FillNumber(f, text, k, b);
      }
    }
  }

  void FillText(const Field& f, std::string_view text, int k, Book& b) {
    char* field = TextOf(b, kGivenFields[k]);
    const std::size_t limit = kGivenFields[k].size - 1;  // room for the terminating zero
    if (options_.excel && !text.empty() && text[0] == '\'') text.remove_prefix(1);
    if (k == 0 && text.empty()) {
      Error(f.at, kGivenFields[k].name, "empty; every book needs a title");
      return;
    }
    std::size_t keep = text.size();
    if (keep > limit) {
      if (!options_.cut) {
        Error(f.at, kGivenFields[k].name,
              std::to_string(text.size()) + " bytes, more than the " + std::to_string(limit) +
                  " it can hold");
        return;
      }
      keep = Utf8CutPoint(text, limit);
      Line(f.at, kGivenFields[k].name,
           "cut to " + std::to_string(keep) + " of its " + std::to_string(text.size()) +
               " bytes (it can hold " + std::to_string(limit) + ")");
    }
    // An empty field's text may have no storage at all, and memcpy wants some.
    if (keep > 0) std::memcpy(field, text.data(), keep);
  }

  void FillNumber(const Field& f, std::string_view text, int k, Book& b) {
    const std::string_view digits = TrimSpaces(text);
    std::uint64_t value = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9' || value > kMaxNumber) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok || value > kMaxNumber) {
      Error(f.at, kGivenFields[k].name,
            Shown(text) + " is not a whole number from 0 to 4294967295");
      return;
    }
    SetNumber(b, kGivenFields[k], static_cast<std::uint32_t>(value));
  }

  // The field's text with doubled quotes made single; it lives in `scratch`
  // only when there were any.
  static std::string_view Unescaped(const Field& f, std::string& scratch) {
    if (!f.doubled) return f.raw;
    scratch.clear();
    for (std::size_t i = 0; i < f.raw.size(); ++i) {
      scratch += f.raw[i];
      if (f.raw[i] == '"') ++i;
    }
    return scratch;
  }

  // `text` with each LF, and each CRLF, made one CR: the CR that export
  // wrote, back from a spreadsheet that turned it into a line break.
  static std::string_view WithCrForLineBreaks(std::string_view text, std::string& scratch) {
    scratch.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') {
        scratch += text[i];
      } else if (i == 0 || text[i - 1] != '\r') {
        scratch += '\r';
      }
    }
    return scratch;
  }

  const ImportOptions& options_;
  ImportReport& report_;
  bool stopped_ = false;
  int columns_ = 0;              // in the header
  std::vector<unsigned> masks_;  // per column: the book fields it feeds
  std::vector<std::string> names_;
  std::string names_scratch_;
  // An app's export: its columns, and the row's cells it reads.
  AppPlan plan_;
  std::vector<bool> used_;
  std::vector<std::string_view> cells_;
  std::vector<std::string> cell_texts_;
  std::vector<AppChange> changes_;
  std::string quotes_scratch_;
  std::string scratch_;
};

}  // namespace

ColumnMap::ColumnMap() {
  for (int f = 0; f < kCsvFields; ++f) header[f] = kGivenFields[f].name;
}

// Whether `text` starts with "WORD=", as the next item of a map does.
static bool StartsItem(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = TrimSpaces(text.substr(0, eq));
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

std::string ApplyColumnMap(std::string_view text, ColumnMap& map) {
  bool seen[kCsvFields] = {};
  for (;;) {
    const std::size_t eq = text.find('=');
    const std::size_t first_comma = text.find(',');
    if (eq == std::string_view::npos || first_comma < eq) {
      return Shown(text.substr(0, first_comma)) + " is not FIELD=HEADER";
    }
    const std::string_view name = TrimSpaces(text.substr(0, eq));
    text.remove_prefix(eq + 1);
    // The header: in double quotes (a quote inside written twice), or up to
    // the comma that starts the next FIELD=, so that a name may hold commas.
    std::string header;
    const std::string_view rest = TrimSpaces(text);
    if (!rest.empty() && rest[0] == '"') {
      std::size_t i = 1;
      for (;; ++i) {
        if (i >= rest.size()) return "the quote of " + Shown(rest) + " is never closed";
        if (rest[i] != '"') {
          header += rest[i];
        } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
          header += '"';
          ++i;
        } else {
          break;
        }
      }
      const std::string_view after = TrimSpaces(rest.substr(i + 1));
      if (!after.empty() && after[0] != ',') {
        return "text after the closing quote of " + Shown(rest.substr(0, i + 1));
      }
      text = after;
    } else {
      std::size_t end = 0;
      for (;; ++end) {
        end = text.find(',', end);
        if (end == std::string_view::npos || end + 1 == text.size() ||
            StartsItem(text.substr(end + 1))) {
          break;
        }
      }
      header = std::string(TrimSpaces(text.substr(0, end)));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    const int f = FieldByName(name);
    if (f < 0) {
      if (SameName(name, "number")) return "number is not imported: books are numbered by position";
      std::string names;
      for (const BookField& given : kGivenFields)
        names += (names.empty() ? "" : ", ") + std::string(given.name);
      return "no field named " + Shown(name) + " (fields: " + names + ")";
    }
    if (header.empty()) return std::string("no column name given for ") + kGivenFields[f].name;
    if (seen[f]) return std::string(kGivenFields[f].name) + " is mapped twice";
    seen[f] = true;
    map.header[f] = header;
    if (text.empty()) return "";
    text.remove_prefix(1);  // the comma
  }
}

ColumnMap GoodreadsColumns() {
  ColumnMap map;
  ApplyColumnMap(
      "title=Title,author=Author,publisher=Publisher,copyright=Year Published,"
      "pages=Number of Pages",
      map);
  return map;
}

ImportReport ImportCsv(std::string_view text, const ImportOptions& options, BookTable& table) {
  ImportReport report;
  Importer(options, report).Run(text, table);
  return report;
}

}  // namespace folioset
