// The rows of an .xlsx sheet: the workbook part names the sheets, its
// relations say which part holds each, the styles give each cell's number
// format, the shared strings the texts most writers keep apart; then the
// sheet part is read a cell at a time. Texts kept in the sheet itself
// (inline, or as a formula's string result) are read as well.
#include <cstdlib>
#include <map>
#include <vector>

#include "exchange/import_text.h"
#include "exchange/number_format.h"
#include "exchange/sheet_rows.h"
#include "exchange/workbook.h"
#include "exchange/xml_part.h"

namespace folioset {
namespace {

// Picks the length from the value's range: 0xE9 takes two bytes, 0xC0 | 3 and 0x80 | 0x29, that is
// C3 A9. It checks nothing itself, so Unescape must have replaced halves of surrogate pairs before
// calling.
void PutUtf8(std::uint32_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | u >> 6);
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | u >> 12);
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | u >> 18);
    out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// An .xlsx text with its _xHHHH_ escapes (XlsxEscapeAt) undone.
void Unescape(std::string& s) {
  // Most texts hold no escape and are left as they are, without a copy.
  if (s.find("_x") == std::string::npos && s.find("_X") == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  auto unit = [&](std::size_t i) { return XlsxEscapeAt(s, i); };
  // One pass over the source, never over the output, so an escaped underscore cannot start a new
  // escape: _x005F_x0041_ gives "_" and then the plain characters x0041_, which is the text
  // _x0041_.
  for (std::size_t i = 0; i < s.size();) {
    long u = unit(i);
    if (u < 0) {
      out += s[i++];
      continue;
    }
    // An escape is seven characters long: underscore, x, four digits, underscore.
    i += 7;
    // Characters above U+FFFF are written as two escapes, a high and a low surrogate.
    // _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low half follows, i
    // stays where it is and what comes next is read on its own.
    if (u >= 0xD800 && u < 0xDC00) {
      const long low = unit(i);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 7;
      }
    }
    // A joined pair is at least 0x10000 and passes by this test; what is caught is a lone half,
    // for which UTF-8 has no form.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // half of a pair
    PutUtf8(static_cast<std::uint32_t>(u), out);
  }
  s.swap(out);
}

// Appends to a text, keeping no more than kCellTextMax of it.
void AppendCapped(std::string& to, std::string_view s, bool& cut) {
  // The limit counts bytes as they stand in the part, before Unescape shortens them. The
  // subtraction below cannot wrap as long as a text grows only through this function. The flag is
  // only ever set here, so the caller clears it when it starts a new text.
  if (to.size() + s.size() > kCellTextMax) {
    to.append(s.substr(0, kCellTextMax - to.size()));
    cut = true;
  } else {
    to.append(s);
  }
}

// ---- The workbook part and its relations ------------------------------------

struct SheetName {
  std::string name;
  std::string id;  // its relation
};

// Keeps the sheets in the order the part lists them, which ReadXlsxSheet relies on when it falls
// back to the first. Elements are matched by local name alone, whatever their namespace.
class WorkbookPart final : public XmlPart {
 public:
  std::vector<SheetName> sheets;
  bool date1904 = false;

 private:
  void Start(std::string_view, std::string_view name, const char** a) override {
    if (name == "sheet") {
      const char* n = Attribute(a, "", "name");
      // The relation's id is in the relationships namespace, whichever
      // edition of the format.
      const char* id = nullptr;
      // Attribute would need one exact namespace, so the list is searched by hand for an id under
      // any prefix. An id without a prefix has an empty namespace and is passed over.
      for (const char** p = a; *p != nullptr; p += 2) {
        std::string_view ns;
        std::string_view local;
        SplitName(*p, true, ns, local);
        if (local == "id" && !ns.empty()) id = p[1];
      }
      // A sheet that lacks a name or an id is still kept, with empty text, so that it holds its
      // place in the order. The bound limits what a huge list can cost.
      if (sheets.size() < 65536) sheets.push_back({n ? n : "", id ? id : ""});
    } else if (name == "workbookPr") {
      const char* d = Attribute(a, "", "date1904");
      date1904 = d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
  }
  void End(std::string_view, std::string_view) override {}
};

// Maps each relation's id to its target; where an id comes twice, the later target wins. The
// shared strings and the styles are found by the relation's type instead, so they need no id.
class RelationsPart final : public XmlPart {
 public:
  std::map<std::string, std::string> targets;
  std::string strings;  // the target of the shared strings, if named
  std::string styles;   // and of the styles

 private:
  void Start(std::string_view, std::string_view name, const char** a) override {
    if (name != "Relationship" || targets.size() >= 65536) return;
    const char* id = Attribute(a, "", "Id");
    const char* target = Attribute(a, "", "Target");
    const char* type = Attribute(a, "", "Type");
    if (id != nullptr && target != nullptr) targets[id] = target;
    if (type == nullptr || target == nullptr) return;
    const std::string_view t = type;
    // Only the tail of the type is compared, because the editions of the format put different
    // namespaces in front of it.
    auto ends = [&](std::string_view end) {
      return t.size() >= end.size() && t.substr(t.size() - end.size()) == end;
    };
    if (ends("/sharedStrings")) strings = target;
    if (ends("/styles")) styles = target;
  }
  void End(std::string_view, std::string_view) override {}
};

// ---- Styles: only the number formats matter ---------------------------------

class StylesPart final : public XmlPart {
 public:
  std::map<long, std::string> codes;  // the workbook's own formats by number
  // A cell's s attribute is an index into this list, so its order must be that of the xf elements.
  std::vector<long> formats;          // per cell style: its format's number

 private:
  void Start(std::string_view, std::string_view name, const char** a) override {
    if (name == "numFmt" && codes.size() < 65536) {
      const char* id = Attribute(a, "", "numFmtId");
      const char* code = Attribute(a, "", "formatCode");
      if (id != nullptr && code != nullptr) codes[std::atol(id)] = code;
    } else if (name == "cellXfs") {
      in_xfs_ = true;
    } else if (name == "xf" && in_xfs_ && formats.size() < 65536) {
      const char* id = Attribute(a, "", "numFmtId");
      // An xf that names no format still adds an entry, with format 0, or the styles after it
      // would move down by one.
      formats.push_back(id != nullptr ? std::atol(id) : 0);
    }
  }
  void End(std::string_view, std::string_view name) override {
    if (name == "cellXfs") in_xfs_ = false;
  }
  bool in_xfs_ = false;
};

// ---- Shared strings ---------------------------------------------------------

// The texts of <si> elements, one after another in one buffer: what a sheet
// of many short texts needs without a string each. Past kMaxStrings (far
// more than any workbook of a list holds, in all its sheets) the workbook
// is refused, so that empty texts by the million cost no more than that.
constexpr std::size_t kMaxStrings = std::size_t{1} << 24;

// Text i lies between starts_[i] and starts_[i + 1], so starts_ has one entry more than there are
// texts. The texts "ab", "" and "cde" give 0, 2, 2, 5: text 1 is found and empty, while text 3 is
// not found, as 3 + 1 is not below 4. The views At gives out point into all_ and hold only once
// parsing has ended.
class StringsPart final : public XmlPart {
 public:
  std::string_view At(std::uint64_t i, bool& found) const {
    found = i + 1 < starts_.size();
    if (!found) return {};
    return std::string_view(all_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  bool Cut(std::uint64_t i) const { return cut_.count(i) != 0; }

 private:
  void Start(std::string_view, std::string_view name, const char**) override {
    if (name == "si") {
      text_.clear();
      in_si_ = true;
      cut_text_ = false;
      if (starts_.empty()) starts_.push_back(0);
      // With the leading 0 counted, this size is one more than the texts already held, so exactly
      // kMaxStrings pass and the next one fails.
      if (starts_.size() > kMaxStrings) {
        Fail("it holds more than " + std::to_string(kMaxStrings) + " texts");
      }
    } else if (name == "rPh") {
      ++phonetic_;  // a reading guide, not part of the text
    } else if (name == "t" && in_si_ && phonetic_ == 0) {
      Collect(true);
    }
  }
  void End(std::string_view, std::string_view name) override {
    if (name == "t") {
      // Collecting ends with each t, but text_ is cleared only at the next si. The runs of a rich
      // text, each with a t of its own, therefore join into one text, without the white space
      // between the elements.
      Collect(false);
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "si" && in_si_) {
      in_si_ = false;
      Unescape(text_);
      // Before the push below, the size less one is this text's own index: the first text has
      // starts_ of just 0, hence index 0.
      if (cut_text_) cut_.insert({starts_.size() - 1, true});
      all_ += text_;
      starts_.push_back(static_cast<std::uint32_t>(all_.size()));
    }
  }
  void Text(std::string_view s) override { AppendCapped(text_, s, cut_text_); }

  std::string all_;
  std::vector<std::uint32_t> starts_;  // all_ is within kMaxUnpacked
  std::map<std::uint64_t, bool> cut_;
  std::string text_;
  bool in_si_ = false;
  bool cut_text_ = false;
  int phonetic_ = 0;
};

// ---- The sheet --------------------------------------------------------------

// "B7" to column 2 and row 7; false where it is not a cell's name.
bool CellPlace(const char* r, std::uint64_t& column, std::uint64_t& row) {
  column = 0;
  row = 0;
  const char* p = r;
  for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p) {
    // The letters are digits in base 26 that run from 1 to 26: "AB" is 1 * 26 + 2 = 28. Setting
    // bit 0x20 makes them lower case. The cap keeps a long run of letters from overflowing and
    // leaves it just past the last column.
    column = std::min<std::uint64_t>(
        column * 26 + static_cast<std::uint64_t>((*p | 0x20) - 'a' + 1), kSheetColumns + 1);
  }
  if (column == 0) return false;
  return ParseCount(p, kSheetRows + 1, row) && row > 0;
}

// Turns the stream of elements into calls on SheetRows: a row opens and closes there, and a cell
// is gathered in the members below and handed over when its element ends. PutCell looks up
// strings_ and styles_ as it goes, so both must be fully read before this part is parsed, and must
// outlive it.
class SheetPart final : public XmlPart {
 public:
  SheetPart(SheetRows& rows, const StringsPart& strings, const StylesPart& styles, bool date1904)
      : rows_(rows), strings_(strings), styles_(styles), date1904_(date1904) {}

  // To be called once, after Parse has succeeded. The row still open, if there is one, is closed
  // before the sheet.
  void Finish() {
    if (in_row_) rows_.EndRow();
    rows_.EndSheet();
  }

 private:
  void Start(std::string_view, std::string_view name, const char** a) override {
    if (name == "row") {
      std::uint64_t line = next_row_;
      if (const char* r = Attribute(a, "", "r")) {
        // A row without a usable number follows the one before: after row 3 comes row 4. The
        // number is set again here because a failed ParseCount may have changed it.
        if (!ParseCount(r, kSheetRows + 1, line) || line == 0) line = next_row_;
      }
      rows_.StartRow(line, 1);
      in_row_ = true;
      next_row_ = line + 1;
      next_column_ = 1;
    } else if (name == "c" && in_row_) {
      std::uint64_t column = next_column_;
      std::uint64_t row = 0;
      if (const char* r = Attribute(a, "", "r")) {
        // Only the column of the cell's name is used; the row is that of the enclosing element.
        // CellPlace writes to column even when it fails, hence the reset.
        if (!CellPlace(r, column, row)) column = next_column_;
      }
      column_ = column;
      // Moved on before the test below, so that a cell that is skipped still counts for a later
      // one without a name. The early return leaves in_cell_ false, which makes Start ignore what
      // is inside the cell.
      next_column_ = column + 1;
      if (!rows_.Wanted(column)) return;  // past the header's columns: read past
      const char* t = Attribute(a, "", "t");
      // A cell that states no type is a number. The type is copied because expat's attributes last
      // only as long as this call.
      type_ = t != nullptr ? t : "n";
      style_ = -1;
      if (const char* s = Attribute(a, "", "s")) style_ = std::atol(s);
      value_.clear();
      text_.clear();
      cut_ = false;
      formula_ = false;
      in_cell_ = true;
    } else if (!in_cell_) {
      return;
    } else if (name == "v") {
      in_value_ = true;
      Collect(true);
    } else if (name == "f") {
      formula_ = true;
    } else if (name == "is") {
      in_inline_ = true;
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_inline_ && phonetic_ == 0) {
      Collect(true);
    }
  }

  void End(std::string_view, std::string_view name) override {
    if (name == "v") {
      in_value_ = false;
      Collect(false);
    } else if (name == "t") {
      Collect(false);
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      Collect(false);
      PutCell();
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      rows_.EndRow();
      // Stopping is not a failure: Parse still returns true, and the rest of the sheet is not
      // unpacked for nothing.
      if (rows_.Done()) Stop();
    } else if (name == "sheetData") {
      Stop();  // what follows (merged cells, filters) says nothing of values
    }
  }

  void Text(std::string_view s) override {
    // Collecting is turned on only for v and for an inline t, so a formula's own source does not
    // arrive here. It leaves just the formula_ mark.
    if (in_value_) {
      AppendCapped(value_, s, cut_);
    } else {
      AppendCapped(text_, s, cut_);
    }
  }

  void PutCell() {
    Cell cell;
    cell.formula = formula_;
    std::string_view text;
    // Declared out here because text may point into it until the call at the end.
    std::string shown;
    if (type_ == "s") {
      std::uint64_t i = 0;
      bool found = false;
      // For a shared text the value is an index. The limit of half the range keeps the i + 1 in
      // StringsPart::At from wrapping.
      if (ParseCount(value_.c_str(), ~std::uint64_t{0} >> 1, i)) text = strings_.At(i, found);
      if (!found) {
        cell.kind = CellKind::kText;
        cell.problem = "refers to a shared text the workbook does not hold";
      } else {
        cell.kind = CellKind::kText;
        // What matters is whether the shared text was cut when it was read, not the index
        // collected here.
        cut_ = strings_.Cut(i);
      }
    } else if (type_ == "inlineStr") {
      Unescape(text_);
      cell.kind = CellKind::kText;
      text = text_;
    } else if (type_ == "str") {
      // A formula's text result, or (as some writers put it) a plain text.
      Unescape(value_);
      cell.kind = CellKind::kText;
      text = value_;
    } else if (type_ == "b") {
      cell.kind = CellKind::kBool;
      cell.number = value_ == "1" || value_ == "true" ? 1 : 0;
      cell.shown = true;
      text = cell.number != 0 ? "TRUE" : "FALSE";
    } else if (type_ == "e") {
      cell.kind = CellKind::kError;
      text = value_;
    } else if (type_ == "d") {
      cell.kind = CellKind::kDate;
      cell.unshown = "a date kept as a date text; the field takes text, so type it as text";
    } else if (value_.empty()) {
      // A cell that has only a style, such as a coloured blank, ends up here and not as a broken
      // number.
      cell.kind = CellKind::kEmpty;
    } else {
      char* end = nullptr;
      cell.number = std::strtod(value_.c_str(), &end);
      // The whole value must be a number: "12x" stops strtod at the x and becomes a text with a
      // problem.
      if (end == value_.c_str() || *end != '\0') {
        cell.kind = CellKind::kText;
        cell.problem = "a number cell whose value is not a number";
      } else {
        Format(cell, shown);
        text = shown;
      }
    }
    rows_.PutCell(column_, 1, cell, text, cut_);
  }

  // What the cell's number format makes of it.
  void Format(Cell& cell, std::string& shown) {
    long id = 0;
    // No style, or one outside the list, leaves format 0.
    if (style_ >= 0 && static_cast<std::size_t>(style_) < styles_.formats.size()) {
      id = styles_.formats[static_cast<std::size_t>(style_)];
    }
    const auto own = styles_.codes.find(id);
    std::string_view code;
    // The workbook's own code for a number goes before the built-in one.
    if (own != styles_.codes.end()) {
      code = own->second;
    } else {
      code = BuiltInFormat(static_cast<int>(id));
    }
    const bool date = code.empty() ? BuiltInIsDate(static_cast<int>(id)) : FormatIsDate(code);
    cell.kind = date ? CellKind::kDate : CellKind::kNumber;
    cell.fraction = code.empty() ? id == 12 || id == 13 : FormatIsFraction(code);
    // Without a code there is nothing to show the number by, so the cell gets a reason in place of
    // a shown text.
    if (code.empty()) {
      unshown_ = date ? "a date in the reader's own style (built-in format " + std::to_string(id) +
                            "); the field takes text, so type it as text"
                 : id == 12 || id == 13
                     ? "a fraction (built-in format " + std::to_string(id) +
                           "), which is not read here; type it as text"
                     : "a number in built-in format " + std::to_string(id) +
                           ", which shows differently from place to place; type it as text";
      cell.unshown = unshown_;
      return;
    }
    if (ShowNumber(cell.number, code, date1904_, shown)) {
      cell.shown = true;
      return;
    }
    unshown_ = std::string(date ? "a date" : "a number") + " in the format " + Shown(code) +
               ", which is not read here; type it as text";
    cell.unshown = unshown_;
  }

  SheetRows& rows_;
  const StringsPart& strings_;
  const StylesPart& styles_;
  bool date1904_;
  std::uint64_t next_row_ = 1;
  std::uint64_t next_column_ = 1;
  std::uint64_t column_ = 0;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  bool formula_ = false;
  bool cut_ = false;
  int phonetic_ = 0;
  long style_ = -1;
  std::string type_;
  std::string value_;
  std::string text_;
  // A member, not a local of Format, so that the reason is still there when PutCell hands the cell
  // on.
  std::string unshown_;
};

// A relation's target as the name of a zip entry.
std::string PartName(std::string target) {
  // A target that starts with a slash counts from the root of the zip: "/xl/styles.xml" is the
  // entry "xl/styles.xml". Others are relative to the workbook's folder, so
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
  if (!target.empty() && target[0] == '/') return target.substr(1);
  while (target.rfind("./", 0) == 0) target.erase(0, 2);
  return "xl/" + target;
}

}  // namespace

// Reads the parts in the order they depend on each other and the sheet last, since its cells need
// the styles and the shared texts. On false, `why` has the reason; rows may already have been
// passed on if it was the sheet itself that failed.
bool ReadXlsxSheet(std::string_view bytes, const ZipDirectory& dir, const BeginSheet& begin,
                   std::string& why) {
  const ZipEntry* book = FindEntry(dir, "xl/workbook.xml");
  if (book == nullptr) {
    why = "xl/workbook.xml is missing";
    return false;
  }
  WorkbookPart workbook;
  if (!workbook.Parse(bytes, *book, why)) return false;
  if (workbook.sheets.empty()) {
    why = "xl/workbook.xml names no sheet";
    return false;
  }
  // The sheet named kBooksSheet, as WriteXlsx names its own, is preferred wherever it stands;
  // otherwise the first is read.
  const SheetName* chosen = &workbook.sheets[0];
  for (const SheetName& s : workbook.sheets) {
    if (s.name == kBooksSheet) {
      chosen = &s;
      break;
    }
  }
  RelationsPart relations;
  const ZipEntry* rels = FindEntry(dir, "xl/_rels/workbook.xml.rels");
  if (rels == nullptr) {
    why = "xl/_rels/workbook.xml.rels is missing";
    return false;
  }
  if (!relations.Parse(bytes, *rels, why)) return false;
  const auto target = relations.targets.find(chosen->id);
  const ZipEntry* sheet_entry =
      target == relations.targets.end() ? nullptr : FindEntry(dir, PartName(target->second));
  if (sheet_entry == nullptr) {
    why = "the part of the sheet it names first is missing";
    return false;
  }
  // Where the relations name them, else where every writer puts them.
  StylesPart styles;
  const std::string styles_name =
      relations.styles.empty() ? "xl/styles.xml" : PartName(relations.styles);
  // Styles and shared strings may both be absent. Cells then have format 0, and a cell that refers
  // to a shared text is given a problem.
  if (const ZipEntry* e = FindEntry(dir, styles_name)) {
    if (!styles.Parse(bytes, *e, why)) return false;
  }
  StringsPart strings;
  const std::string strings_name =
      relations.strings.empty() ? "xl/sharedStrings.xml" : PartName(relations.strings);
  if (const ZipEntry* e = FindEntry(dir, strings_name)) {
    if (!strings.Parse(bytes, *e, why)) return false;
  }
  // Called only when all the other parts have been read, so an earlier failure begins no sheet.
  SheetPart sheet(begin(chosen->name), strings, styles, workbook.date1904);
  if (!sheet.Parse(bytes, *sheet_entry, why)) return false;
  sheet.Finish();
  return true;
}

}  // namespace folioset
