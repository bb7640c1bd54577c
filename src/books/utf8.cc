#include "books/utf8.h"

namespace folioset {
namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the character that `lead` starts, or 0 if no character can
// start with it.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong form of ASCII
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

}  // namespace

std::size_t Utf8CutPoint(std::string_view text, std::size_t limit) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // A character is at most 4 bytes, so its first byte is at most 3 back.
  std::size_t start = limit;
  while (start > 0 && limit - start < 3 && Continuation(byte(start))) --start;
  if (start == limit) return limit;  // the first byte left out starts a character
  // Only a character that reaches past the limit is split; anything else
  // there is not UTF-8, and no character is kept whole by cutting earlier.
  return start + SequenceLength(byte(start)) > limit ? start : limit;
}

std::size_t Utf8ErrorAt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const int length = Utf8Character(text.substr(i));
    if (length < 0) return i;
    i += static_cast<std::size_t>(length);
  }
  return text.size();
}

int Utf8Character(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t length = SequenceLength(p[0]);
  if (length <= 1) return length == 1 ? 1 : -1;
  // The second byte's range rules out overlong forms, surrogates and values
  // past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (p[0] == 0xE0) low = 0xA0;
  if (p[0] == 0xED) high = 0x9F;
  if (p[0] == 0xF0) low = 0x90;
  if (p[0] == 0xF4) high = 0x8F;
  if (n < 2 || p[1] < low || p[1] > high) return -1;
  for (std::size_t k = 2; k < length; ++k) {
    if (k >= n || !Continuation(p[k])) return -static_cast<int>(k);
  }
  return static_cast<int>(length);
}

}  // namespace folioset
