// Books from an .xlsx or .ods workbook, through liborcus. The library calls
// back for every cell; only the cells of the sheet that may hold the books,
// in the columns its header names, and in as many rows as the list has room
// for, are kept, so memory is bounded by the books and not by the file.
#include <cstring>
#include <string>
#include <string_view>

#include "exchange/import_text.h"
#include "exchange/workbook.h"
#include "exchange/zip_directory.h"
#include "exchange/zip_repack.h"

#if FOLIOSET_ORCUS
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "books/book_fields.h"
#include "books/utf8.h"
#endif

namespace folioset {

WorkbookKind RecognizeWorkbook(std::string_view bytes) {
  // A zip starts with a local entry, or with the end record if it is empty.
  if (bytes.substr(0, 4) == std::string_view("PK\3\4", 4) ||
      bytes.substr(0, 4) == std::string_view("PK\5\6", 4)) {
    return WorkbookKind::kZip;
  }
  if (bytes.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") return WorkbookKind::kCompound;
  return WorkbookKind::kNone;
}

#if FOLIOSET_ORCUS
namespace {

// Why the bytes are no workbook to read, from their kind and zip directory
// alone; kNone with `xlsx` set to which kind it is, where they may be.
WorkbookRefusal Screen(std::string_view bytes, bool& xlsx, std::uint64_t& unpacked) {
  const WorkbookKind kind = RecognizeWorkbook(bytes);
  if (kind == WorkbookKind::kCompound) {
    // A locked .xlsx is kept inside a compound file as this stream.
    static constexpr char kEncrypted[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
    const std::string_view name(kEncrypted, sizeof kEncrypted - 1);
    return bytes.find(name) != std::string_view::npos ? WorkbookRefusal::kPassword
                                                      : WorkbookRefusal::kOldBinary;
  }
  if (kind != WorkbookKind::kZip) return WorkbookRefusal::kNoSheet;
  const ZipDirectory dir = ReadZipDirectory(bytes);
  if (dir.problem == ZipProblem::kNoEnd || dir.problem == ZipProblem::kCut) {
    return WorkbookRefusal::kCut;
  }
  if (dir.problem == ZipProblem::kZip64) {
    unpacked = kMaxUnpacked + 1;
    return WorkbookRefusal::kTooBig;
  }
  bool workbook = false;
  bool content = false;
  for (const ZipEntry& e : dir.entries) {
    if (e.encrypted) return WorkbookRefusal::kPassword;
    unpacked += e.unpacked;
    workbook = workbook || e.name == "xl/workbook.xml";
    content = content || e.name == "content.xml";
  }
  if (unpacked > kMaxUnpacked) return WorkbookRefusal::kTooBig;
  if (!workbook && !content) return WorkbookRefusal::kNoSheet;
  xlsx = workbook;
  return WorkbookRefusal::kNone;
}

}  // namespace

const char* WorkbookReaderMissing() { return nullptr; }

namespace {

namespace ss = orcus::spreadsheet;
using ss::col_t;
using ss::row_t;

// Columns past this many in the header are read past: no list of books
// needs them, and each would cost memory in every row kept.
constexpr col_t kMaxColumns = 256;
constexpr std::uint32_t kNoStyle = 0xFFFFFFFF;

// Thrown from a callback to end the reading early: the sheet of books has
// more rows than the list has room for.
struct StopReading {};

enum class Kind : std::uint8_t { kNone, kString, kNumber, kBool, kDate, kError };

struct Cell {
  Kind kind = Kind::kNone;
  bool formula = false;
  std::uint32_t style = kNoStyle;  // .xlsx: the cell's format, which tells a date
  std::uint32_t string = 0;        // kString: its index among the strings
  double number = 0;               // kNumber, kBool
};

// ---- Small text helpers -----------------------------------------------------

// A number as a spreadsheet shows it in its general format.
std::string NumberText(double v) {
  char buffer[32];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
  }
  return buffer;
}

// "H7" for row 6, column 7, counted from 0.
std::string CellName(row_t row, col_t col) {
  std::string letters;
  for (long c = col + 1; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters + std::to_string(static_cast<long>(row) + 1);
}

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

// An .xlsx text with its _xHHHH_ escapes undone: the format's way to hold a
// UTF-16 unit that XML cannot (a control byte), and _x005F_ for an
// underscore that would otherwise start one. The library leaves them.
std::string Unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto unit = [&](std::size_t i) { return XlsxEscapeAt(s, i); };
  for (std::size_t i = 0; i < s.size();) {
    long u = unit(i);
    if (u < 0) {
      out += s[i++];
      continue;
    }
    i += 7;
    if (u >= 0xD800 && u < 0xDC00) {
      const long low = unit(i);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 7;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // half of a pair
    PutUtf8(static_cast<std::uint32_t>(u), out);
  }
  return out;
}

// ---- Mending what the library would read wrong -----------------------------

// Replaces each `from` in `text` with `to`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t j; (j = text.find(from, i)) != std::string::npos; i = j + from.size()) {
    out.append(text, i, j - i);
    out += to;
  }
  if (i == 0) return;
  out.append(text, i, std::string::npos);
  text.swap(out);
}

// An .ods keeps a run of spaces, a leading space, a TAB and a line break
// inside a text as elements (<text:s text:c="2"/>, <text:tab/>,
// <text:line-break/>), which the library drops; they become the characters
// they stand for. Nothing else in the file is changed.
std::string OdfSpacesAsText(std::string_view xml) {
  constexpr std::string_view kOpen = "<text:";
  constexpr long kMostSpaces = 4096;  // more than any field holds
  std::string out;
  out.reserve(xml.size());
  std::size_t i = 0;
  for (std::size_t j; (j = xml.find(kOpen, i)) != std::string_view::npos;) {
    out.append(xml.substr(i, j - i));
    const std::size_t from = j + kOpen.size();
    const std::size_t close = xml.find('>', from);
    if (close == std::string_view::npos || xml[close - 1] != '/') {
      out += kOpen;
      i = from;
      continue;
    }
    const std::string_view tag = xml.substr(from, close - 1 - from);
    const std::string_view name = tag.substr(0, tag.find(' '));
    if (name == "s") {
      long count = 1;
      const std::size_t c = tag.find("text:c=\"");
      if (c != std::string_view::npos) {
        count = 0;
        for (std::size_t k = c + 8; k < tag.size() && tag[k] >= '0' && tag[k] <= '9'; ++k) {
          count = std::min(count * 10 + (tag[k] - '0'), kMostSpaces);
        }
      }
      out.append(static_cast<std::size_t>(count), ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else {
      out.append(xml.substr(j, close + 1 - j));
    }
    i = close + 1;
  }
  out.append(xml.substr(i));
  return out;
}

// The workbook as the library should read it: its XML parts unpacked (each
// no larger than it declares, all together no larger than kMaxUnpacked)
// and mended, packed again without compression; the other parts (pictures,
// thumbnails) left out. False with `why` set where a part cannot be
// unpacked.
bool Mended(std::string_view bytes, bool xlsx, std::string& out, std::string& why) {
  const ZipDirectory dir = ReadZipDirectory(bytes);
  std::vector<std::pair<std::string, std::string>> parts;
  for (const ZipEntry& e : dir.entries) {
    const std::string name(e.name);
    const bool xml = name.size() > 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                         name.compare(name.size() - 5, 5, ".rels") == 0);
    if (!xml && name != "mimetype") continue;
    std::string content;
    if (!UnpackEntry(bytes, e, content, why)) return false;
    if (xlsx && name.rfind("xl/worksheets/", 0) == 0 &&
        content.find("t=\"inlineStr\"") != std::string::npos) {
      // The library passes over texts kept in the sheet itself, as a few
      // programs write them, which would make them empty cells.
      why = name +
            ": holds texts kept inline, which are not read; open it in a spreadsheet and save "
            "it again";
      return false;
    }
    if (xlsx) {
      // A CR kept as a character reference is lost by the library's XML
      // reader; as the format's own escape it is not.
      for (const char* cr : {"&#13;", "&#xD;", "&#xd;", "&#x0D;", "&#x0d;", "&#013;"}) {
        ReplaceAll(content, cr, "_x000D_");
      }
    } else if (name == "content.xml") {
      content = OdfSpacesAsText(content);
      // The library passes over truth values in an .ods without a word,
      // which would make them empty cells; as the text they show, they are
      // refused in a number column and kept as shown in a text one.
      ReplaceAll(content, "office:value-type=\"boolean\"", "office:value-type=\"string\"");
      // Nor does it count the cells a merged cell covers, which would move
      // every later cell of the row one column to the left.
      ReplaceAll(content, "<table:covered-table-cell", "<table:table-cell");
      ReplaceAll(content, "</table:covered-table-cell>", "</table:table-cell>");
    }
    parts.emplace_back(name, std::move(content));
  }
  out = PackStored(std::move(parts));
  return true;
}

// ---- What the library hands over --------------------------------------------

class Strings final : public ss::iface::import_shared_strings {
 public:
  const std::string& At(std::uint32_t i) const {
    static const std::string kNone;
    return i < pool_.size() ? pool_[i] : kNone;
  }
  std::size_t append(std::string_view s) override {
    pool_.emplace_back(s);
    return pool_.size() - 1;
  }
  std::size_t add(std::string_view s) override {
    const auto found = index_.find(std::string(s));
    if (found != index_.end()) return found->second;
    const std::size_t i = append(s);
    index_.emplace(pool_.back(), i);
    return i;
  }
  void set_segment_font(std::size_t) override {}
  void set_segment_bold(bool) override {}
  void set_segment_italic(bool) override {}
  void set_segment_font_name(std::string_view) override {}
  void set_segment_font_size(double) override {}
  void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                              ss::color_elem_t) override {}
  void append_segment(std::string_view s) override { segments_ += s; }
  std::size_t commit_segments() override {
    const std::size_t i = append(segments_);
    segments_.clear();
    return i;
  }

 private:
  std::vector<std::string> pool_;
  std::unordered_map<std::string, std::size_t> index_;
  std::string segments_;
};

// What a cell's number format makes of its number: a date (or time), a
// fraction, or a number.
enum class Shape { kNumber, kDate, kFraction };

// Of the styles, only the number formats matter: an .xlsx keeps a date as a
// number with a date format.
class Styles final : public ss::iface::import_styles {
 public:
  Shape ShapeOf(std::uint32_t style) const {
    if (style == kNoStyle || style >= xf_formats_.size()) return Shape::kNumber;
    const std::size_t id = xf_formats_[style];
    // The built-in formats: dates and times, and the two fractions.
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58)) {
      return Shape::kDate;
    }
    if (id == 12 || id == 13) return Shape::kFraction;
    const auto code = codes_.find(id);
    return code == codes_.end() ? Shape::kNumber : ShapeOfCode(code->second);
  }

  void set_number_format_identifier(std::size_t id) override { format_id_ = id; }
  void set_number_format_code(std::string_view s) override { format_code_ = s; }
  std::size_t commit_number_format() override {
    codes_[format_id_] = format_code_;
    format_code_.clear();
    return codes_.size() - 1;
  }
  void set_xf_number_format(std::size_t index) override { xf_format_ = index; }
  std::size_t commit_cell_xf() override {
    xf_formats_.push_back(xf_format_);
    xf_format_ = 0;
    return xf_formats_.size() - 1;
  }
  std::size_t commit_cell_style_xf() override { return Reset(); }
  std::size_t commit_dxf() override { return Reset(); }

  void set_font_count(std::size_t) override {}
  void set_font_bold(bool) override {}
  void set_font_italic(bool) override {}
  void set_font_name(std::string_view) override {}
  void set_font_size(double) override {}
  void set_font_underline(ss::underline_t) override {}
  void set_font_underline_width(ss::underline_width_t) override {}
  void set_font_underline_mode(ss::underline_mode_t) override {}
  void set_font_underline_type(ss::underline_type_t) override {}
  void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override {}
  void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                      ss::color_elem_t) override {}
  void set_strikethrough_style(ss::strikethrough_style_t) override {}
  void set_strikethrough_type(ss::strikethrough_type_t) override {}
  void set_strikethrough_width(ss::strikethrough_width_t) override {}
  void set_strikethrough_text(ss::strikethrough_text_t) override {}
  std::size_t commit_font() override { return 0; }
  void set_fill_count(std::size_t) override {}
  void set_fill_pattern_type(ss::fill_pattern_t) override {}
  void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                         ss::color_elem_t) override {}
  void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                         ss::color_elem_t) override {}
  std::size_t commit_fill() override { return 0; }
  void set_border_count(std::size_t) override {}
  void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
  void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t,
                        ss::color_elem_t, ss::color_elem_t) override {}
  void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
  std::size_t commit_border() override { return 0; }
  void set_cell_hidden(bool) override {}
  void set_cell_locked(bool) override {}
  void set_cell_print_content(bool) override {}
  void set_cell_formula_hidden(bool) override {}
  std::size_t commit_cell_protection() override { return 0; }
  void set_number_format_count(std::size_t) override {}
  void set_cell_xf_count(std::size_t) override {}
  void set_cell_style_xf_count(std::size_t) override {}
  void set_dxf_count(std::size_t) override {}
  void set_xf_font(std::size_t) override {}
  void set_xf_fill(std::size_t) override {}
  void set_xf_border(std::size_t) override {}
  void set_xf_protection(std::size_t) override {}
  void set_xf_style_xf(std::size_t) override {}
  void set_xf_apply_alignment(bool) override {}
  void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
  void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
  void set_cell_style_count(std::size_t) override {}
  void set_cell_style_name(std::string_view) override {}
  void set_cell_style_xf(std::size_t) override {}
  void set_cell_style_builtin(std::size_t) override {}
  void set_cell_style_parent_name(std::string_view) override {}
  std::size_t commit_cell_style() override { return 0; }

 private:
  std::size_t Reset() {
    xf_format_ = 0;
    return 0;
  }

  // A format code that shows a date or a time has one of y m d h s outside
  // quotes, escapes and colours; one that shows a fraction has a /.
  static Shape ShapeOfCode(std::string_view code) {
    bool slash = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      const char c = code[i];
      if (c == '"') {
        const std::size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (c == '\\' || c == '_' || c == '*') {
        ++i;
      } else if (c == '[') {
        // [h] [mm] [ss] are times; [Red], [$-409] and conditions are not.
        const char first = i + 1 < code.size() ? code[i + 1] : ' ';
        if (first == 'h' || first == 'H' || first == 'm' || first == 'M' || first == 's' ||
            first == 'S') {
          return Shape::kDate;
        }
        const std::size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (std::strchr("yYmMdDhHsS", c) != nullptr && c != '\0') {
        // "General" holds none of these; "E+" of a scientific format neither.
        return Shape::kDate;
      } else if (c == '/') {
        slash = true;
      }
    }
    return slash ? Shape::kFraction : Shape::kNumber;
  }

  std::unordered_map<std::size_t, std::string> codes_;
  std::size_t format_id_ = 0;
  std::string format_code_;
  std::vector<std::size_t> xf_formats_;
  std::size_t xf_format_ = 0;
};

// The library asks for cell addresses in the A1 form to be read (the
// dimension of a sheet, its filter's range); "Books!$A$1" is row 0, column 0.
class References final : public ss::iface::import_reference_resolver {
 public:
  ss::src_address_t resolve_address(std::string_view address) override {
    const std::size_t bang = address.rfind('!');
    if (bang != std::string_view::npos) address.remove_prefix(bang + 1);
    ss::src_address_t at{0, 0, 0};
    long col = 0;
    long row = 0;
    std::size_t i = 0;
    if (i < address.size() && address[i] == '$') ++i;
    for (; i < address.size() &&
           ((address[i] >= 'A' && address[i] <= 'Z') || (address[i] >= 'a' && address[i] <= 'z'));
         ++i) {
      col = std::min(col * 26 + ((address[i] | 0x20) - 'a' + 1), 1L << 20);
    }
    if (i < address.size() && address[i] == '$') ++i;
    for (; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
      row = std::min(row * 10 + (address[i] - '0'), 1L << 24);
    }
    if (col == 0 || row == 0 || i != address.size()) {
      throw std::invalid_argument("not a cell address: " + std::string(address));
    }
    at.column = static_cast<col_t>(col - 1);
    at.row = static_cast<row_t>(row - 1);
    return at;
  }
  ss::src_range_t resolve_range(std::string_view range) override {
    const std::size_t colon = range.find(':');
    const ss::src_address_t first = resolve_address(range.substr(0, colon));
    if (colon == std::string_view::npos) return {first, first};
    return {first, resolve_address(range.substr(colon + 1))};
  }
};

class Sheet;

class Formula final : public ss::iface::import_formula {
 public:
  explicit Formula(Sheet& sheet) : sheet_(sheet) {}
  void set_position(row_t row, col_t col) override {
    row_ = row;
    col_ = col;
    cell_ = Cell();
    cell_.formula = true;
  }
  void set_formula(ss::formula_grammar_t, std::string_view) override {}
  void set_shared_formula_index(std::size_t) override {}
  void set_result_string(std::string_view value) override;
  void set_result_value(double value) override {
    cell_.kind = Kind::kNumber;
    cell_.number = value;
  }
  void set_result_bool(bool value) override {
    cell_.kind = Kind::kBool;
    cell_.number = value;
  }
  void set_result_empty() override { cell_.kind = Kind::kNone; }
  void commit() override;

 private:
  Sheet& sheet_;
  row_t row_ = 0;
  col_t col_ = 0;
  Cell cell_;
};

// The cells kept of one sheet: the header row, and the rows after it, up to
// the room the list has, in the header's columns.
class Sheet final : public ss::iface::import_sheet {
 public:
  // `sure` tells whether the books are read from this sheet for certain.
  Sheet(std::string name, bool keep, int room, Strings& strings, std::function<bool()> sure)
      : name_(std::move(name)),
        keep_(keep),
        room_(room),
        strings_(strings),
        sure_(std::move(sure)) {}

  const std::string& name() const { return name_; }
  const std::vector<Cell>& header() const { return header_; }
  const std::vector<std::vector<Cell>>& rows() const { return rows_; }
  // The first row past the room that held anything, or 0.
  row_t overflow() const { return overflow_; }
  Strings& strings() { return strings_; }

  void Put(row_t row, col_t col, const Cell& cell, bool style_only = false) {
    if (!keep_ || row < 0 || col < 0 || col >= kMaxColumns) return;
    if (row == 0) {
      if (header_.size() <= static_cast<std::size_t>(col)) header_.resize(col + 1);
      Merge(header_[col], cell, style_only);
      return;
    }
    if (columns_ < 0) columns_ = static_cast<col_t>(header_.size());
    if (col >= columns_) return;
    if (row > room_) {
      if (style_only || overflow_ != 0) return;
      overflow_ = row;
      // Read no further where this is surely the sheet of books: the rest
      // of a sheet of a million rows is never looked at.
      if (sure_()) throw StopReading();
      return;
    }
    if (overflow_ != 0 && row > overflow_) return;
    if (rows_.size() < static_cast<std::size_t>(row)) {
      rows_.resize(row, std::vector<Cell>(static_cast<std::size_t>(columns_)));
    }
    Merge(rows_[row - 1][col], cell, style_only);
  }

  ss::iface::import_formula* get_formula() override { return &formula_; }

  void set_auto(row_t row, col_t col, std::string_view s) override {
    String(row, col, strings_.add(s));
  }
  void set_string(row_t row, col_t col, ss::string_id_t sindex) override {
    String(row, col, sindex);
  }
  void set_value(row_t row, col_t col, double value) override {
    Cell c;
    c.kind = Kind::kNumber;
    c.number = value;
    Put(row, col, c);
  }
  void set_bool(row_t row, col_t col, bool value) override {
    Cell c;
    c.kind = Kind::kBool;
    c.number = value;
    Put(row, col, c);
  }
  void set_date_time(row_t row, col_t col, int, int, int, int, int, double) override {
    Cell c;
    c.kind = Kind::kDate;
    Put(row, col, c);
  }
  void set_format(row_t row, col_t col, std::size_t xf_index) override {
    Cell c;
    c.style = static_cast<std::uint32_t>(std::min<std::size_t>(xf_index, kNoStyle - 1));
    Put(row, col, c, true);
  }
  void set_format(row_t, col_t, row_t, col_t, std::size_t) override {}
  void fill_down_cells(row_t src_row, col_t src_col, row_t range_size) override {
    if (!keep_ || src_row < 1 || src_col < 0 || src_col >= columns_ ||
        static_cast<std::size_t>(src_row) > rows_.size()) {
      return;
    }
    const Cell cell = rows_[src_row - 1][src_col];
    for (row_t i = 1; i <= range_size && overflow_ == 0; ++i) Put(src_row + i, src_col, cell);
  }
  ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

 private:
  friend class Formula;

  void String(row_t row, col_t col, std::size_t index) {
    Cell c;
    c.kind = Kind::kString;
    c.string = static_cast<std::uint32_t>(index);
    Put(row, col, c);
  }

  static void Merge(Cell& into, const Cell& cell, bool style_only) {
    if (style_only) {
      into.style = cell.style;
      return;
    }
    // A formula whose result the library gave as the cell's own value.
    if (cell.formula && cell.kind == Kind::kNone && into.kind != Kind::kNone) {
      into.formula = true;
      return;
    }
    const std::uint32_t style = into.style;
    into = cell;
    if (into.style == kNoStyle) into.style = style;
  }

  std::string name_;
  bool keep_;
  row_t room_;
  Strings& strings_;
  std::function<bool()> sure_;
  col_t columns_ = -1;  // the header's width, fixed when the first row after it comes
  row_t overflow_ = 0;
  std::vector<Cell> header_;
  std::vector<std::vector<Cell>> rows_;  // row r at r - 1
  Formula formula_{*this};
};

void Formula::set_result_string(std::string_view value) {
  cell_.kind = Kind::kString;
  cell_.string = static_cast<std::uint32_t>(sheet_.strings().add(value));
}

void Formula::commit() { sheet_.Put(row_, col_, cell_); }

class Factory final : public ss::iface::import_factory {
 public:
  Factory(int room, bool xlsx) : room_(room), xlsx_(xlsx) {}

  ss::iface::import_shared_strings* get_shared_strings() override { return &strings_; }
  ss::iface::import_styles* get_styles() override { return &styles_; }
  ss::iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
    return &references_;
  }

  ss::iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
    const bool books = name == kBooksSheet;
    // Only the first sheet and one named for the books can be read from.
    const bool first = sheets_.empty();
    const bool keep = first || (books && books_ < 0);
    std::function<bool()> sure = [] { return true; };
    if (books && books_ < 0) {
      books_ = static_cast<int>(sheets_.size());
    } else if (first) {
      // The first sheet is the one once no sheet named for the books can
      // come: an .xlsx names all its sheets before their cells, an .ods
      // names each as its cells come.
      sure = [this] { return xlsx_ && books_ < 0; };
    } else {
      sure = [] { return false; };
    }
    sheets_.push_back(
        std::make_unique<Sheet>(std::string(name), keep, room_, strings_, std::move(sure)));
    return sheets_.back().get();
  }
  ss::iface::import_sheet* get_sheet(std::string_view name) override {
    for (auto& s : sheets_) {
      if (s->name() == name) return s.get();
    }
    return nullptr;
  }
  ss::iface::import_sheet* get_sheet(ss::sheet_t index) override {
    return index >= 0 && static_cast<std::size_t>(index) < sheets_.size() ? sheets_[index].get()
                                                                          : nullptr;
  }
  void finalize() override {}

  Sheet* Chosen() {
    if (books_ >= 0) return sheets_[books_].get();
    return sheets_.empty() ? nullptr : sheets_[0].get();
  }
  const Strings& strings() const { return strings_; }
  const Styles& styles() const { return styles_; }
  bool xlsx() const { return xlsx_; }

 private:
  int room_;
  bool xlsx_;
  Strings strings_;
  Styles styles_;
  References references_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
  int books_ = -1;  // the sheet named for the books, if any
};

// ---- From the cells kept to books -------------------------------------------

class Importer {
 public:
  Importer(const ImportOptions& options, const Factory& factory, const Sheet& sheet,
           ImportReport& report)
      : options_(options), factory_(factory), sheet_(sheet), report_(report) {}

  void Run(BookTable& table) {
    if (!ReadHeader()) return;
    const auto& rows = sheet_.rows();
    // Rows after the last that holds anything are read past.
    std::size_t last = rows.size();
    while (last > 0 && Empty(rows[last - 1])) --last;
    Book* slots = table.FreeSlots();
    for (std::size_t r = 0; r < last && !stopped_; ++r) {
      Book& b = slots[r];
      std::memset(&b, 0, sizeof b);
      const auto row = static_cast<row_t>(r + 1);
      if (Empty(rows[r])) {
        Error(row, 0, "row", "empty; every row between the header and the last book must be one");
        continue;
      }
      for (col_t c = 0; c < static_cast<col_t>(masks_.size()) && !stopped_; ++c) {
        if (masks_[c] != 0) Fill(rows[r][c], row, c, masks_[c], b);
      }
    }
    if (sheet_.overflow() != 0) {
      Error(sheet_.overflow(), 0, "row",
            "would be book " + std::to_string(table.Count() + sheet_.overflow()) +
                "; the list holds at most " + std::to_string(kMaxBooks));
    }
    if (formulas_ > kMaxReportedErrors) {
      report_.lines.push_back(Place(0, 0) +
                              " note: " + std::to_string(formulas_ - kMaxReportedErrors) +
                              " more formula cells; their saved values are taken");
    }
    report_.books = static_cast<int>(last);
    if (report_.errors == 0) table.Append(static_cast<int>(last));
  }

 private:
  std::string Place(row_t row, col_t col) const {
    return options_.source + ":" + sheet_.name() + "!" + CellName(row, col) + ":";
  }

  void Line(row_t row, col_t col, const std::string& field, const std::string& what) {
    report_.lines.push_back(Place(row, col) + " " + field + ": " + what);
  }

  void Error(row_t row, col_t col, const std::string& field, const std::string& what) {
    if (report_.errors == kMaxReportedErrors) {
      if (!stopped_) {
        report_.lines.push_back(Place(row, col) + " stopped reading after " +
                                std::to_string(kMaxReportedErrors) + " errors");
      }
      stopped_ = true;
      return;
    }
    ++report_.errors;
    Line(row, col, field, what);
  }

  std::string Text(const Cell& c) const {
    const std::string& text = factory_.strings().At(c.string);
    return factory_.xlsx() ? Unescaped(text) : text;
  }

  bool Empty(const std::vector<Cell>& row) const {
    for (const Cell& c : row) {
      if (c.kind != Kind::kNone && !(c.kind == Kind::kString && Text(c).empty())) return false;
    }
    return true;
  }

  Shape ShapeOf(const Cell& c) const {
    return factory_.xlsx() ? factory_.styles().ShapeOf(c.style) : Shape::kNumber;
  }

  // The header cell's text, as a column's name.
  std::string NameOf(const Cell& c) const {
    switch (c.kind) {
      case Kind::kString:
        return Text(c);
      case Kind::kNumber:
        return NumberText(c.number);
      default:
        return "";
    }
  }

  bool ReadHeader() {
    const auto& header = sheet_.header();
    masks_.assign(header.size(), 0);
    int found[kCsvFields];
    std::fill(found, found + kCsvFields, -1);
    std::string ignored;
    for (col_t c = 0; c < static_cast<col_t>(header.size()); ++c) {
      const std::string text = NameOf(header[c]);
      const std::string_view name = TrimSpaces(text);
      if (name.empty()) continue;  // a merged cell's tail, or a column left unnamed
      bool known = false;
      for (int b = 0; b < kCsvFields; ++b) {
        if (!SameName(name, TrimSpaces(options_.columns.header[b]))) continue;
        known = true;
        if (found[b] >= 0) {
          Error(0, c, kGivenFields[b].name,
                "a second column named " + Shown(name) + "; the first is " + CellName(0, found[b]));
          continue;
        }
        found[b] = c;
        masks_[c] |= 1u << b;
      }
      if (!known && !SameName(name, "number")) {
        ignored += (ignored.empty() ? "" : ", ") + Shown(name);
      }
    }
    if (found[0] < 0) {
      Error(0, 0, "title",
            header.empty() ? "the sheet is empty; its first row must name the columns"
                           : "the header has no column named " + Shown(options_.columns.header[0]));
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
      Line(0, 0, "note", "no column for " + missing + "; books get empty text or 0 there");
    }
    if (!ignored.empty()) Line(0, 0, "note", "columns ignored: " + ignored);
    return true;
  }

  void Fill(const Cell& c, row_t row, col_t col, unsigned mask, Book& b) {
    for (int k = 0; k < kCsvFields; ++k) {
      if (!(mask & (1u << k))) continue;
      const BookField& f = kGivenFields[k];
      const bool ok =
          f.kind == FieldKind::kText ? FillText(c, row, col, k, b) : FillNumber(c, row, col, k, b);
      if (ok && c.formula) NoteFormula(c, row, col, f.name);
    }
  }

  void NoteFormula(const Cell& c, row_t row, col_t col, const char* field) {
    if (++formulas_ > kMaxReportedErrors) return;
    std::string value;
    switch (c.kind) {
      case Kind::kString:
        value = Shown(Text(c));
        break;
      case Kind::kNumber:
        value = NumberText(c.number);
        break;
      case Kind::kBool:
        value = c.number != 0 ? "TRUE" : "FALSE";
        break;
      default:
        value = "empty";
    }
    Line(row, col, field, "a formula; its saved value " + value + " is taken");
  }

  bool FillText(const Cell& c, row_t row, col_t col, int k, Book& b) {
    const BookField& f = kGivenFields[k];
    std::string number;
    std::string_view text;
    switch (c.kind) {
      case Kind::kNone:
        if (c.formula) {
          Error(row, col, f.name, "a formula whose saved value could not be read; type the value");
          return false;
        }
        break;
      case Kind::kString:
        number = Text(c);
        text = number;
        break;
      case Kind::kNumber:
        if (ShapeOf(c) == Shape::kDate) {
          Error(row, col, f.name, "a date; the field takes text, so type it as text");
          return false;
        }
        number = NumberText(c.number);
        text = number;
        break;
      case Kind::kBool:
        text = c.number != 0 ? "TRUE" : "FALSE";
        break;
      case Kind::kDate:
        Error(row, col, f.name, "a date; the field takes text, so type it as text");
        return false;
      case Kind::kError:
        Error(row, col, f.name, "an error cell");
        return false;
    }
    if (text.find('\0') != std::string_view::npos) {
      Error(row, col, f.name, "NUL byte; no book field can hold one");
      return false;
    }
    if (k == 0 && text.empty()) {
      Error(row, col, f.name, "empty; every book needs a title");
      return false;
    }
    const std::size_t limit = f.size - 1;
    std::size_t keep = text.size();
    if (keep > limit) {
      if (!options_.cut) {
        Error(row, col, f.name,
              std::to_string(text.size()) + " bytes, more than the " + std::to_string(limit) +
                  " it can hold");
        return false;
      }
      keep = Utf8CutPoint(text, limit);
      Line(row, col, f.name,
           "cut to " + std::to_string(keep) + " of its " + std::to_string(text.size()) +
               " bytes (it can hold " + std::to_string(limit) + ")");
    }
    if (keep > 0) std::memcpy(TextOf(b, f), text.data(), keep);
    return true;
  }

  bool FillNumber(const Cell& c, row_t row, col_t col, int k, Book& b) {
    const BookField& f = kGivenFields[k];
    static const std::string kRange = " a whole number from 0 to 4294967295";
    std::uint64_t value = 0;
    switch (c.kind) {
      case Kind::kNone:
        if (c.formula) {
          Error(row, col, f.name, "a formula whose saved value could not be read; type the value");
          return false;
        }
        break;
      case Kind::kString: {
        const std::string text = Text(c);
        const std::string_view digits = TrimSpaces(text);
        bool ok = true;
        for (const char d : digits) {
          if (d < '0' || d > '9' || value > kMaxNumber) {
            ok = false;
            break;
          }
          value = value * 10 + static_cast<std::uint64_t>(d - '0');
        }
        if (!ok || value > kMaxNumber) {
          Error(row, col, f.name, Shown(text) + " is not" + kRange);
          return false;
        }
        break;
      }
      case Kind::kNumber: {
        const Shape shape = ShapeOf(c);
        if (shape != Shape::kNumber) {
          Error(row, col, f.name,
                std::string(shape == Shape::kDate ? "a date" : "a fraction") + ", not" + kRange);
          return false;
        }
        const double v = c.number;
        if (!(v >= 0 && v <= static_cast<double>(kMaxNumber)) || v != std::floor(v)) {
          Error(row, col, f.name, NumberText(v) + " is not" + kRange);
          return false;
        }
        value = static_cast<std::uint64_t>(v);
        break;
      }
      case Kind::kBool:
        Error(row, col, f.name,
              std::string("a truth value (") + (c.number != 0 ? "TRUE" : "FALSE") + "), not" +
                  kRange);
        return false;
      case Kind::kDate:
        Error(row, col, f.name, "a date, not" + kRange);
        return false;
      case Kind::kError:
        Error(row, col, f.name, "an error cell, not" + kRange);
        return false;
    }
    SetNumber(b, f, static_cast<std::uint32_t>(value));
    return true;
  }

  const ImportOptions& options_;
  const Factory& factory_;
  const Sheet& sheet_;
  ImportReport& report_;
  bool stopped_ = false;
  int formulas_ = 0;
  std::vector<unsigned> masks_;  // per header column: the book fields it feeds
};

}  // namespace

WorkbookImport ImportWorkbook(std::string_view bytes, const ImportOptions& options,
                              BookTable& table) {
  WorkbookImport result;
  bool xlsx = false;
  result.refusal = Screen(bytes, xlsx, result.unpacked);
  if (result.refusal != WorkbookRefusal::kNone) return result;
  std::string mended;
  if (!Mended(bytes, xlsx, mended, result.detail)) {
    result.refusal = WorkbookRefusal::kBroken;
    return result;
  }
  Factory factory(kMaxBooks - table.Count(), xlsx);
  try {
    if (xlsx) {
      orcus::orcus_xlsx reader(&factory);
      reader.read_stream(mended);
    } else {
      orcus::orcus_ods reader(&factory);
      reader.read_stream(mended);
    }
  } catch (const StopReading&) {
    // The sheet has more rows than the list has room for; said below.
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    result.refusal = WorkbookRefusal::kBroken;
    result.detail = e.what();
    return result;
  }
  Sheet* sheet = factory.Chosen();
  if (sheet == nullptr) {
    result.refusal = WorkbookRefusal::kNoSheet;
    return result;
  }
  result.sheet = sheet->name();
  Importer(options, factory, *sheet, result.report).Run(table);
  return result;
}

#else  // built without liborcus

const char* WorkbookReaderMissing() { return "liborcus-dev"; }

// Whatever the bytes are, the missing library is what there is to say.
WorkbookImport ImportWorkbook(std::string_view bytes, const ImportOptions&, BookTable&) {
  WorkbookImport result;
  result.refusal = RecognizeWorkbook(bytes) == WorkbookKind::kNone ? WorkbookRefusal::kNoSheet
                                                                   : WorkbookRefusal::kNoLibrary;
  return result;
}

#endif

}  // namespace folioset
