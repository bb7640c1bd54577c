// A 64-bit digest of bytes, for telling whether two contents differ without
// keeping both: equal bytes give equal digests within a run; different ones
// differ but for a chance of about one in 2^64.
//
// The bytes go through eight independent lanes of 16 bytes, each a chain of
// two AES rounds per 16 bytes (the processor's instruction where it has one,
// else the same rounds in plain code, giving the same value), the lanes and
// the length folded together at the end. Every lane starts from a key drawn
// at random once per run, so no content can be written to look unchanged to
// a run that cannot be foreseen; a digest means nothing to another run and is
// never stored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folioset {

class Digest {
 public:
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kLaneBytes = 16;
  // The bytes taken in one step: one lane's piece each.
  static constexpr std::size_t kRowBytes = kLanes * kLaneBytes;

  // What a digest starts from: this run's is drawn once, at the first digest.
  struct Key {
    unsigned char lanes[kLanes][kLaneBytes];
    unsigned char round[kLaneBytes];
    unsigned char fold[kLaneBytes];
  };
  enum class Path {
    kBest,      // the instruction where the processor has it
    kPortable,  // plain code, wherever it runs
  };

  // Keyed by this run's key.
  Digest();
  // Keyed by `key`, by `path`: for comparing the paths.
  Digest(const Key& key, Path path);

  // Adds `n` more bytes. Bytes added in several pieces give the digest of
  // the same bytes added at once.
  void Add(const void* bytes, std::size_t n);
  std::uint64_t Value() const;

  // Whether this processor has the instruction kBest uses.
  static bool HasInstruction();

 private:
  using Rows = void (*)(unsigned char (*state)[kLaneBytes], const unsigned char* rows,
                        std::size_t count, const unsigned char* round);

  alignas(16) unsigned char state_[kLanes][kLaneBytes];
  unsigned char round_[kLaneBytes];
  unsigned char fold_[kLaneBytes];
  Rows rows_;
  std::uint64_t length_ = 0;
  unsigned char pending_[kRowBytes] = {};  // bytes not yet a whole row
  std::size_t pending_size_ = 0;
};

}  // namespace folioset
