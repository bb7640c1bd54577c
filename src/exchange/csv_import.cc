#include "exchange/app_shapes.h"
#include "exchange/csv.h"
#include "exchange/import_text.h"
#include "exchange/rows.h"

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

// ---- The reader: records to rows of cells -----------------------------------

class Importer {
 public:
  Importer(const ImportOptions& options, std::string_view text, BookTable& table,
           ImportReport& report)
      : options_(WithSeparator(options, text)), rows_(options_, RowsPlaces{}, table, report) {}

  void Run(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Scanner scanner(text, options_.separator);
    std::vector<Field> fields;
    Place end;
    if (!scanner.Next(fields, end)) {
      rows_.Error(1, 1, "header", "the input is empty; its first line must name the columns");
      return;
    }
    if (!ReadHeader(fields)) return;
    while (!rows_.Stopped() && scanner.Next(fields, end)) {
      ToCells(fields, false);
      rows_.Row(cells_, 1, fields.back().unclosed ? 0 : end.line, end.column);
    }
    rows_.Finish();
  }

 private:
  bool ReadHeader(const std::vector<Field>& header) {
    bool sound = true;
    for (const Field& f : header) {
      if (f.syntax != nullptr) {
        rows_.Error(f.syntax_at.line, f.syntax_at.column, "header", f.syntax);
        sound = false;
      }
    }
    if (!sound) return false;
    // Names are read by the same byte rules as rows. A CR here is most often
    // a file with CR line ends, which would otherwise read as one long header
    // and no books at all; its first one says all there is to say.
    for (const Field& f : header) {
      if (f.nul_at.line != 0) {
        rows_.Error(f.nul_at.line, f.nul_at.column, "header",
                    "NUL byte; no column name can hold one");
        return false;
      }
      if (f.cr_at.line != 0) {
        rows_.Error(f.cr_at.line, f.cr_at.column, "header",
                    "CR outside quotes; lines must end in LF or CRLF, not in CR alone");
        return false;
      }
    }
    ToCells(header, true);
    return rows_.Header(cells_);
  }

  // The record's fields as cells: each a text, an unquoted empty field an
  // empty cell, with what no book field can hold as the cell's problem.
  void ToCells(const std::vector<Field>& fields, bool header) {
    if (scratch_.size() < fields.size()) scratch_.resize(fields.size());
    // The cells of the row before are reused: no allocation once the
    // longest row has been read. Only what this reader sets is set afresh;
    // the rest (a sheet's formulas and numbers) stays as a new cell has it.
    cells_.resize(fields.size());
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const Field& f = fields[c];
      Cell& cell = cells_[c];
      cell.text = std::string_view();
      cell.no_nul_or_lf = false;
      cell.problem = std::string_view();
      cell.always = false;
      cell.problem_line = 0;
      cell.problem_column = 0;
      cell.line = f.at.line;
      cell.column = f.at.column;
      cell.kind = f.quoted || !f.raw.empty() ? CellKind::kText : CellKind::kEmpty;
      if (f.syntax != nullptr) {
        cell.problem = f.syntax;
        cell.always = true;
        cell.problem_line = f.syntax_at.line;
        cell.problem_column = f.syntax_at.column;
        continue;
      }
      const Place* at = nullptr;
      if (f.nul_at.line != 0) {
        cell.problem = "NUL byte; no book field can hold one";
        at = &f.nul_at;
      } else if (f.lf_at.line != 0 && !options_.excel && !app_) {
        // An app's row reader makes a line break a space, and says so.
        cell.problem = "line break inside quotes; no book field can hold one";
        at = &f.lf_at;
      } else if (f.cr_at.line != 0) {
        cell.problem = "CR outside quotes; quote the field to keep it";
        at = &f.cr_at;
      }
      if (at != nullptr) {
        cell.problem_line = at->line;
        cell.problem_column = at->column;
        continue;
      }
      if (!header && !rows_.Used(static_cast<int>(c))) continue;
      std::string& scratch = scratch_[c];
      // Its NUL bytes and its line breaks were seen above, and under
      // --excel its line breaks made CRs; an app's line break is its row
      // reader's to take.
      cell.no_nul_or_lf = !app_;
      cell.text = options_.excel && f.lf_at.line != 0
                      ? WithCrForLineBreaks(Unescaped(f, quotes_scratch_), scratch)
                      : Unescaped(f, scratch);
    }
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

  // The options, with the separator an app's export uses where it is one.
  static ImportOptions WithSeparator(const ImportOptions& options, std::string_view text) {
    ImportOptions o = options;
    if (!o.app.empty()) {
      if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
      o.separator = AppSeparator(o.app, text.substr(0, text.find('\n')));
    }
    return o;
  }

  const ImportOptions options_;
  const bool app_ = !options_.app.empty();
  RowsToBooks rows_;
  std::vector<Cell> cells_;
  std::vector<std::string> scratch_;  // per column, for texts that had to be changed
  std::string quotes_scratch_;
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
  Importer(options, text, table, report).Run(text);
  return report;
}

}  // namespace folioset
