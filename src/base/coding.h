// The one place where fixed-width little-endian numbers are put and got (the
// data file's count and numbers, a zip's headers): one byte at a time, so the
// layout is the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace folioset {

// The `bytes`-byte number (at most 4) at `p`.
inline std::uint32_t GetLe(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The `bytes`-byte number at `at` in `b`. REQUIRES: at + bytes <= b.size().
inline std::uint32_t GetLe(std::string_view b, std::size_t at, int bytes) {
  return GetLe(reinterpret_cast<const unsigned char*>(b.data()) + at, bytes);
}

inline std::uint32_t GetLe32(const unsigned char* p) { return GetLe(p, 4); }

// Puts the low `bytes` bytes of `value` at `out`.
inline void PutLe(std::uint32_t value, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Appends the low `bytes` bytes of `value` to `out`.
inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void PutLe32(std::uint32_t value, unsigned char* out) { PutLe(value, 4, out); }

}  // namespace folioset
