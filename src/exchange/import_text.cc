#include "exchange/import_text.h"

#include <algorithm>

namespace folioset {

// Only the space character goes; a TAB at either end stays.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// Whether a C1 control (U+0080 to U+009F, which some terminals obey as
// they obey ESC) starts at s[i], in UTF-8.
bool C1At(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

void PutC1(unsigned char second, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[second >> 4];
  out += kHex[second & 15];
}

// Writes the control character at s[i] escaped, a C1 one as \u00XX and any
// other as \xXX, and moves `i` to its last byte; false, writing nothing, if
// s[i] starts none.
bool PutControl(std::string_view s, std::size_t& i, std::string& out) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (C1At(s, i)) {
    PutC1(static_cast<unsigned char>(s[++i]), out);
    return true;
  }
  if (c >= 0x20 && c != 0x7F) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
  return true;
}

}  // namespace

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!PutControl(s, i, out)) out += s[i];
  }
  return out;
}

std::string Shown(std::string_view s) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  const std::size_t n = std::min(s.size(), kShown);
  for (std::size_t i = 0; i < n; ++i) {
    if (!PutControl(s, i, out)) {
      if (s[i] == '"' || s[i] == '\\') out += '\\';
      out += s[i];
    }
  }
  if (n < s.size()) out += "...";
  return out + "\"";
}

}  // namespace folioset
