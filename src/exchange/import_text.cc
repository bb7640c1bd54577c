/*
 * Trims, compares and quotes imported text byte by byte, with no locale or shared state.
 */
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

std::string Shown(std::string_view s) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  const std::size_t n = std::min(s.size(), kShown);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, since where char is signed a byte from 0x80 up would be negative and be escaped as
    // a control byte.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  // The limit counts input bytes before escaping: 41 letters show as 40 and the dots.
  if (n < s.size()) out += "...";
  return out + "\"";
}

}  // namespace folioset
