#include <algorithm>
#include <cstring>

#include "base/plural.h"
#include "books/utf8.h"
#include "exchange/csv.h"
#include "exchange/import_text.h"

namespace folioset {
namespace {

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
struct StopBytes {
  bool plain[256] = {};
  bool quoted[256] = {};
  constexpr StopBytes() {
    for (const char c : {',', '\n', '\r', '"', '\0'}) plain[static_cast<unsigned char>(c)] = true;
    for (const char c : {'\n', '"', '\0'}) quoted[static_cast<unsigned char>(c)] = true;
  }
};
constexpr StopBytes kStops;

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(p_) {}

  // Reads the next record; false when the input is used up. `end` is where
  // its last field stopped, before the line end.
  bool Next(std::vector<Field>& fields, Place& end) {
    if (p_ == end_) return false;
    fields.clear();
    for (;;) {
      Field f;
      f.at = Here();
      if (*p_ == '"') {
        Quoted(f);
      } else {
        Plain(f, p_);
      }
      fields.push_back(f);
      end = Here();
      if (p_ == end_) return true;
      if (*p_ == ',') {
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
      while (p_ != end_ && !kStops.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) break;
      const char c = *p_;
      if (c == ',' || c == '\n') break;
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
      while (p_ != end_ && !kStops.quoted[static_cast<unsigned char>(*p_)]) ++p_;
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
        if (p_ == end_ || *p_ == ',' || EndsLine(p_)) return;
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
  int line_ = 1;
};

// ---- The importer -----------------------------------------------------------

class Importer {
 public:
  Importer(const ImportOptions& options, ImportReport& report)
      : options_(options), report_(report) {}

  void Run(std::string_view text, BookTable& table) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Scanner scanner(text);
    std::vector<Field> fields;
    Place end;
    if (!scanner.Next(fields, end)) {
      Error({1, 1}, "header", "the input is empty; its first line must name the columns");
      return;
    }
    if (!ReadHeader(fields)) return;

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

  // Matches the header's names to the fields. False if the rows cannot be read.
  bool ReadHeader(const std::vector<Field>& header) {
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
    const int have = static_cast<int>(fields.size());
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
      } else if (have == columns_ && masks_[static_cast<std::size_t>(c)] != 0) {
        Fill(f, masks_[static_cast<std::size_t>(c)], b);
      }
    }
    if (have < columns_ && !fields.back().unclosed) {
      Error(end, ColumnName(have),
            "missing; the row has " + Plural(have, "field", "fields") + ", the header " +
                std::to_string(columns_));
    }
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
  std::string quotes_scratch_;
  std::string scratch_;
};

}  // namespace

ColumnMap::ColumnMap() {
  for (int f = 0; f < kCsvFields; ++f) header[f] = kGivenFields[f].name;
}

std::string ApplyColumnMap(std::string_view text, ColumnMap& map) {
  bool seen[kCsvFields] = {};
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return Shown(item) + " is not FIELD=HEADER";
    }
    const std::string_view name = TrimSpaces(item.substr(0, eq));
    const std::string_view header = TrimSpaces(item.substr(eq + 1));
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
    map.header[f] = std::string(header);
    if (comma == std::string_view::npos) return "";
    text.remove_prefix(comma + 1);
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
