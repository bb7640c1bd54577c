#include <algorithm>
#include <charconv>
#include <cstring>

#include "exchange/csv.h"

namespace folioset {
namespace {

// Bytes that force a field into quotes wherever they are.
struct SpecialBytes {
  bool table[256] = {};
  constexpr SpecialBytes() {
    table[static_cast<unsigned char>(',')] = true;
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    table[static_cast<unsigned char>('\n')] = true;
  }
};
constexpr SpecialBytes kSpecial;

// A spreadsheet runs a cell that starts with one of the first six as a
// formula; a text that starts with ' is marked too, so that the mark can be
// taken off again without guessing.
bool NeedsMark(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\'';
}

char* PutNumber(std::uint32_t v, char* out) { return std::to_chars(out, out + 10, v).ptr; }

// Copies the text and checks it in the same pass; only the rare text that
// needs quotes is written a second time.
char* PutText(const char* text, std::size_t size, CsvStyle style, char* out) {
  char* const start = out;
  const bool guard = style == CsvStyle::kExcel && NeedsMark(text[0]);
  if (guard) *out++ = '\'';
  bool special = false;
  std::size_t n = 0;
  for (; n < size && text[n] != '\0'; ++n) {
    special |= kSpecial.table[static_cast<unsigned char>(text[n])];
    *out++ = text[n];
  }
  if (n == 0) return out;
  if (!special && (guard || text[0] != ' ') && text[n - 1] != ' ') return out;
  out = start;
  *out++ = '"';
  if (guard) *out++ = '\'';
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '"') *out++ = '"';
    *out++ = text[i];
  }
  *out++ = '"';
  return out;
}

}  // namespace

char* PutCsvHeader(CsvStyle style, char* out) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  if (style == CsvStyle::kExcel) out = std::copy(kBom, kBom + 3, out);
  out = std::copy(kCsvHeader, kCsvHeader + sizeof kCsvHeader - 1, out);
  if (style == CsvStyle::kExcel) *out++ = '\r';
  *out++ = '\n';
  return out;
}

char* PutCsvRow(const Book& b, CsvStyle style, char* out) {
  for (const BookField& f : kAllFields) {
    if (&f != kAllFields.begin()) *out++ = ',';
    out = f.kind == FieldKind::kNumber ? PutNumber(NumberOf(b, f), out)
                                       : PutText(TextOf(b, f), f.size, style, out);
  }
  if (style == CsvStyle::kExcel) *out++ = '\r';
  *out++ = '\n';
  return out;
}

void AppendCsvHeader(CsvStyle style, std::string& out) {
  char line[kCsvLineMax];
  out.append(line, PutCsvHeader(style, line));
}

void AppendCsvRows(const Book* books, int n, CsvStyle style, std::string& out) {
  char line[kCsvLineMax];
  for (int i = 0; i < n; ++i) out.append(line, PutCsvRow(books[i], style, line));
}

}  // namespace folioset
