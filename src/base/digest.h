// A 64-bit digest of bytes, for telling whether two contents differ without
// keeping both: equal bytes give equal digests; different ones differ but
// for a chance of one in 2^64. Not for anything an adversary chooses to
// collide: it only tells one honest version from another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folioset {

class Digest {
 public:
  // Adds `n` more bytes. Bytes added in several pieces give the digest of
  // the same bytes added at once.
  void Add(const void* bytes, std::size_t n);
  std::uint64_t Value() const;

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15u;
  std::uint64_t length_ = 0;
  unsigned char pending_[8] = {};  // bytes not yet a whole word
  std::size_t pending_size_ = 0;
  void Word(std::uint64_t w);
};

}  // namespace folioset
