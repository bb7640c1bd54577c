#include "base/digest.h"

#include <cstring>

namespace folioset {
namespace {

constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdu;
constexpr std::uint64_t kFinal = 0xc4ceb9fe1a85ec53u;

std::uint64_t Rotate(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

// Taken as little-endian whatever the machine, so that a digest never
// depends on where it was made.
std::uint64_t Load(const unsigned char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

}  // namespace

void Digest::Word(std::uint64_t w) {
  state_ ^= w * kMultiplier;
  state_ = Rotate(state_, 29) * kFinal + 0x52dce729u;
}

void Digest::Add(const void* bytes, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  length_ += n;
  while (n > 0 && pending_size_ > 0) {
    pending_[pending_size_++] = *p++;
    --n;
    if (pending_size_ == sizeof pending_) {
      Word(Load(pending_));
      pending_size_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) Word(Load(p));
  std::memcpy(pending_ + pending_size_, p, n);
  pending_size_ += n;
}

std::uint64_t Digest::Value() const {
  std::uint64_t h = state_;
  // The last bytes padded with zeros; the length tells "ab" from "ab\0".
  unsigned char tail[8] = {};
  std::memcpy(tail, pending_, pending_size_);
  h ^= Load(tail) * kMultiplier;
  h = Rotate(h, 31) * kFinal;
  h ^= length_;
  h ^= h >> 33;
  h *= kMultiplier;
  h ^= h >> 33;
  h *= kFinal;
  h ^= h >> 33;
  return h;
}

}  // namespace folioset
