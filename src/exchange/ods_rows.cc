// The rows of an .ods sheet, from its content part. An .ods keeps beside
// each value the text the sheet shows (`007`, `99 %`, `412,00 €`), a run of
// equal cells or rows once with its count, and a text's spaces, tabs and
// line breaks as elements; each is read as it stands, and a run is never
// spread out beyond the columns that matter.
#include <cstdlib>
#include <string>

#include "exchange/sheet_rows.h"
#include "exchange/workbook.h"
#include "exchange/xml_part.h"

namespace folioset {
namespace {

constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// Finds the sheet to read: the one named for the books, else the first.
class SheetNames final : public XmlPart {
 public:
  int chosen = -1;
  std::string name;

 private:
  void Start(std::string_view ns, std::string_view local, const char** a) override {
    if (ns != kTable || local != "table") return;
    const char* n = Attribute(a, kTable, "name");
    const std::string found = n != nullptr ? n : "";
    if (count_ == 0) {
      chosen = 0;
      name = found;
    }
    if (found == kBooksSheet) {
      chosen = count_;
      name = found;
      Stop();
    }
    ++count_;
  }
  void End(std::string_view, std::string_view) override {}
  int count_ = 0;
};

class ContentPart final : public XmlPart {
 public:
  ContentPart(SheetRows& rows, int table) : rows_(rows), table_(table) {}

  void Finish() {
    if (in_row_) rows_.EndRow();
    rows_.EndSheet();
  }

 private:
  void Start(std::string_view ns, std::string_view local, const char** a) override {
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (in_cell_) {
      CellStart(ns, local, a);
      return;
    }
    if (ns == kTable && local == "table") {
      in_table_ = ++tables_ == table_ + 1;
      return;
    }
    if (!in_table_) return;
    if (ns != kTable) return;
    if (local == "table-row") {
      std::uint64_t repeat = 1;
      ParseCount(Attribute(a, kTable, "number-rows-repeated"), kSheetRows + 1, repeat);
      rows_.StartRow(line_, repeat);
      in_row_ = true;
      line_ += repeat == 0 ? 1 : repeat;
      column_ = 1;
    } else if (in_row_ && (local == "table-cell" || local == "covered-table-cell")) {
      repeat_ = 1;
      ParseCount(Attribute(a, kTable, "number-columns-repeated"), kSheetColumns + 1, repeat_);
      if (repeat_ == 0) repeat_ = 1;
      cell_ = Cell();
      cell_.formula = Attribute(a, kTable, "formula") != nullptr;
      const char* type = Attribute(a, kOffice, "value-type");
      const char* calc = nullptr;  // LibreOffice's or Gnumeric's own kind, which names errors
      for (const char** p = a; *p != nullptr; p += 2) {
        std::string_view n;
        std::string_view l;
        SplitName(*p, true, n, l);
        if (l == "value-type" && n != kOffice) calc = p[1];
        // Gnumeric's own mark of an error value, beside the text it shows.
        if (l == "error-value" && n != kOffice) calc = "error";
      }
      type_ = type != nullptr ? type : "";
      string_value_.clear();
      has_string_value_ = false;
      if (calc != nullptr && std::string_view(calc) == "error") {
        type_ = "error";
      } else if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
        const char* v = Attribute(a, kOffice, "value");
        cell_.number = v != nullptr ? std::strtod(v, nullptr) : 0;
      } else if (type_ == "boolean") {
        const char* v = Attribute(a, kOffice, "boolean-value");
        cell_.number = v != nullptr && std::string_view(v) == "true" ? 1 : 0;
      } else if (type_ == "string") {
        if (const char* v = Attribute(a, kOffice, "string-value")) {
          string_value_ = v;
          has_string_value_ = true;
        }
      }
      text_.clear();
      cut_ = false;
      paragraphs_ = 0;
      in_cell_ = true;
    }
  }

  // Inside a cell: its paragraphs and what stands for spaces in them.
  void CellStart(std::string_view ns, std::string_view local, const char** a) {
    if (ns != kText) {
      // An annotation, a drawing: not the cell's text.
      skip_ = 1;
      Collect(false);
      return;
    }
    if (local == "p" || local == "h") {
      if (paragraphs_ > 0 && depth_ == 0) Append("\n");
      if (depth_ == 0) ++paragraphs_;
      space_ = true;
      ++depth_;
      Collect(true);
    } else if (depth_ == 0) {
      skip_ = 1;  // a list or a note outside any paragraph
      Collect(false);
    } else if (local == "s") {
      std::uint64_t count = 1;
      ParseCount(Attribute(a, kText, "c"), kCellTextMax + 1, count);
      if (text_.size() + count > kCellTextMax) {
        count = kCellTextMax - text_.size();
        cut_ = true;
      }
      text_.append(static_cast<std::size_t>(count), ' ');
      space_ = false;
      ++depth_;
    } else if (local == "tab") {
      Append("\t");
      space_ = false;
      ++depth_;
    } else if (local == "line-break") {
      Append("\n");
      space_ = false;
      ++depth_;
    } else if (local == "note" || local == "ruby-text") {
      skip_ = 1;
      Collect(false);
    } else {
      ++depth_;  // a span, a link, a field: its text is the cell's
    }
  }

  void End(std::string_view ns, std::string_view local) override {
    if (skip_ > 0) {
      if (--skip_ == 0 && depth_ > 0) Collect(true);
      return;
    }
    if (!in_table_) return;
    if (in_cell_ && depth_ > 0) {
      if (--depth_ == 0) Collect(false);
      return;
    }
    if (ns != kTable) return;
    if (in_cell_ && (local == "table-cell" || local == "covered-table-cell")) {
      in_cell_ = false;
      PutCell();
    } else if (local == "table-row" && in_row_) {
      in_row_ = false;
      rows_.EndRow();
      if (rows_.Done()) Stop();
    } else if (local == "table") {
      in_table_ = false;
      Stop();
    }
  }

  // A paragraph's own white space is shown as the format says: a run of
  // spaces and line ends as one space, none at its start (the spaces a text
  // means to keep are <text:s/> and the like). A CR can only be a character
  // reference, which XML keeps, and a TAB is kept as it is, as LibreOffice
  // does: neither is lost.
  void Text(std::string_view s) override {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c != ' ' && c != '\n') {
        space_ = false;
        continue;
      }
      Append(s.substr(from, i - from));
      if (!space_) Append(" ");
      space_ = true;
      from = i + 1;
    }
    Append(s.substr(from));
  }

  void Append(std::string_view s) {
    if (text_.size() + s.size() > kCellTextMax) {
      text_.append(s.substr(0, kCellTextMax - text_.size()));
      cut_ = true;
    } else {
      text_.append(s);
    }
  }

  void PutCell() {
    const std::uint64_t column = column_;
    column_ += repeat_;
    std::string_view text = text_;
    const bool has_text = paragraphs_ > 0;
    if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
      cell_.kind = CellKind::kNumber;
    } else if (type_ == "date" || type_ == "time") {
      cell_.kind = CellKind::kDate;
    } else if (type_ == "boolean") {
      cell_.kind = CellKind::kBool;
    } else if (type_ == "error") {
      cell_.kind = CellKind::kError;
    } else if (type_ == "string" || has_text) {
      cell_.kind = CellKind::kText;
      if (!has_text && has_string_value_) text = string_value_;
    } else {
      cell_.kind = CellKind::kEmpty;
    }
    if (cell_.kind == CellKind::kNumber && !has_text) {
      general_ = GeneralNumber(cell_.number);
      text = general_;
    }
    cell_.shown = cell_.kind != CellKind::kText && cell_.kind != CellKind::kEmpty &&
                  (has_text || cell_.kind == CellKind::kNumber);
    rows_.PutCell(column, repeat_, cell_, text, cut_);
  }

  SheetRows& rows_;
  int table_;
  int tables_ = 0;
  bool in_table_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  int skip_ = 0;   // depth inside an element whose text is not the cell's
  int depth_ = 0;  // depth inside the cell's paragraphs
  int paragraphs_ = 0;
  bool cut_ = false;
  bool space_ = false;  // the text so far ends in a paragraph's white space
  bool has_string_value_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
  std::uint64_t repeat_ = 1;
  Cell cell_;
  std::string type_;
  std::string text_;
  std::string string_value_;
  std::string general_;
};

}  // namespace

bool ReadOdsSheet(std::string_view bytes, const ZipDirectory& dir, const BeginSheet& begin,
                  std::string& why) {
  const ZipEntry* content = FindEntry(dir, "content.xml");
  if (content == nullptr) {
    why = "content.xml is missing";
    return false;
  }
  SheetNames names;
  if (!names.Parse(bytes, *content, why)) return false;
  if (names.chosen < 0) {
    why = "content.xml holds no sheet";
    return false;
  }
  ContentPart part(begin(names.name), names.chosen);
  if (!part.Parse(bytes, *content, why)) return false;
  part.Finish();
  return true;
}

}  // namespace folioset
