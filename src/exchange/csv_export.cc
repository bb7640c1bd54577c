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

// A spreadsheet runs a cell that starts with one of these as a formula.
bool StartsFormula(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

void AppendNumber(std::uint32_t v, std::string& out) {
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendText(const char* text, std::size_t size, CsvStyle style, std::string& out) {
  const std::size_t n = ::strnlen(text, size);
  if (n == 0) return;
  const bool guard = style == CsvStyle::kExcel && StartsFormula(text[0]);
  bool quote = (!guard && text[0] == ' ') || text[n - 1] == ' ';
  for (std::size_t i = 0; i < n && !quote; ++i) {
    quote = kSpecial.table[static_cast<unsigned char>(text[i])];
  }
  if (!quote) {
    if (guard) out += '\'';
    out.append(text, n);
    return;
  }
  out += '"';
  if (guard) out += '\'';
  const char* from = text;
  const char* end = text + n;
  while (const void* q = std::memchr(from, '"', static_cast<std::size_t>(end - from))) {
    const char* quote = static_cast<const char*>(q);
    out.append(from, quote + 1);
    out += '"';
    from = quote + 1;
  }
  out.append(from, end);
  out += '"';
}

}  // namespace

void AppendCsvHeader(CsvStyle style, std::string& out) {
  if (style == CsvStyle::kExcel) out += "\xEF\xBB\xBF";
  out += kCsvHeader;
  out += style == CsvStyle::kExcel ? "\r\n" : "\n";
}

void AppendCsvRows(const Book* books, int n, CsvStyle style, std::string& out) {
  const char* eol = style == CsvStyle::kExcel ? "\r\n" : "\n";
  for (const Book* b = books; b != books + n; ++b) {
    AppendNumber(b->number, out);
    out += ',';
    AppendText(b->title, sizeof b->title, style, out);
    out += ',';
    AppendText(b->author, sizeof b->author, style, out);
    out += ',';
    AppendText(b->publisher, sizeof b->publisher, style, out);
    out += ',';
    AppendText(b->genre, sizeof b->genre, style, out);
    out += ',';
    AppendNumber(b->copyright, out);
    out += ',';
    AppendNumber(b->edition, out);
    out += ',';
    AppendNumber(b->pages, out);
    out += eol;
  }
}

}  // namespace folioset
