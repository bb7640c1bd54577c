#include "base/digest.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define FOLIOSET_DIGEST_AESNI 1
#endif

namespace folioset {
namespace {

using Block = unsigned char[Digest::kLaneBytes];

// ---- One AES round in plain code, as the processor's AESENC does it ----

constexpr unsigned char Rotl8(unsigned x, int by) {
  return static_cast<unsigned char>((x << by) | ((x & 0xffu) >> (8 - by)));
}

// The AES S-box, built from its definition (the inverse in GF(2^8), then
// the affine map) rather than typed in.
constexpr std::array<unsigned char, 256> MakeSbox() {
  std::array<unsigned char, 256> box = {};
  unsigned p = 1, q = 1;
  do {
    // p times 3, q divided by 3: q stays p's inverse.
    p = (p ^ (p << 1) ^ ((p & 0x80u) != 0 ? 0x1bu : 0u)) & 0xffu;
    q ^= q << 1;
    q ^= q << 2;
    q ^= q << 4;
    q &= 0xffu;
    if ((q & 0x80u) != 0) q ^= 0x09u;
    box[p] = static_cast<unsigned char>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^
                                        0x63u);
  } while (p != 1);
  box[0] = 0x63;
  return box;
}
constexpr std::array<unsigned char, 256> kSbox = MakeSbox();

constexpr unsigned char Times2(unsigned char x) {
  return static_cast<unsigned char>((x << 1) ^ ((x & 0x80u) != 0 ? 0x1bu : 0u));
}

// SubBytes and MixColumns at once: what byte x in row r of a column adds to
// the column, its four bytes little-endian in a word. Row 0 adds (2·S[x],
// S[x], S[x], 3·S[x]); each next row the same turned by a byte.
using Table = std::array<std::uint32_t, 256>;
constexpr std::array<Table, 4> MakeTables() {
  std::array<Table, 4> t = {};
  for (unsigned x = 0; x < 256; ++x) {
    const std::uint32_t s = kSbox[x], s2 = Times2(kSbox[x]), s3 = s2 ^ s;
    const std::uint32_t row0 = s2 | s << 8 | s << 16 | s3 << 24;
    for (int r = 0; r < 4; ++r) {
      t[r][x] = r == 0 ? row0 : (row0 << (8 * r)) | (row0 >> (32 - 8 * r));
    }
  }
  return t;
}
constexpr std::array<Table, 4> kTables = MakeTables();

std::uint32_t Column(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// state = MixColumns(SubBytes(ShiftRows(state))) xor key, as AESENC does
// it: the bytes in memory order, four columns of four. Row r of column c
// comes from column c + r.
void Round(Block& state, const Block& key) {
  const std::uint32_t col[4] = {Column(state), Column(state + 4), Column(state + 8),
                                Column(state + 12)};
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t out = kTables[0][col[c] & 0xffu] ^
                              kTables[1][(col[(c + 1) % 4] >> 8) & 0xffu] ^
                              kTables[2][(col[(c + 2) % 4] >> 16) & 0xffu] ^
                              kTables[3][col[(c + 3) % 4] >> 24] ^ Column(key + 4 * c);
    for (int r = 0; r < 4; ++r) state[4 * c + r] = static_cast<unsigned char>(out >> (8 * r));
  }
}

// Each lane takes its 16 bytes of a row as a round key, then one round keyed
// by `round`: two rounds between one row's bytes and the next's.
void PortableRows(unsigned char (*state)[Digest::kLaneBytes], const unsigned char* rows,
                  std::size_t count, const unsigned char* round) {
  Block key;
  std::memcpy(key, round, sizeof key);
  for (; count > 0; --count, rows += Digest::kRowBytes) {
    for (std::size_t lane = 0; lane < Digest::kLanes; ++lane) {
      Block piece;
      std::memcpy(piece, rows + lane * Digest::kLaneBytes, sizeof piece);
      Round(state[lane], piece);
      Round(state[lane], key);
    }
  }
}

#ifdef FOLIOSET_DIGEST_AESNI

// The same rounds by the instruction. The VEX form takes its bytes from
// memory at any alignment, so a row costs its 16 rounds and no loads.
#define FOLIOSET_AES __attribute__((target("avx,aes")))

FOLIOSET_AES inline __m128i At(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Each loop over the lanes is unrolled: at -O2 the compiler keeps the loop,
// and the lanes then live in memory rather than in registers.
FOLIOSET_AES inline void AesniRow(__m128i (&s)[Digest::kLanes], const unsigned char* p, __m128i k) {
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < Digest::kLanes; ++lane) {
    s[lane] = _mm_aesenc_si128(s[lane], At(p + lane * Digest::kLaneBytes));
  }
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < Digest::kLanes; ++lane) s[lane] = _mm_aesenc_si128(s[lane], k);
}

FOLIOSET_AES void AesniRows(unsigned char (*state)[Digest::kLaneBytes], const unsigned char* rows,
                            std::size_t count, const unsigned char* round) {
  const __m128i k = At(round);
  __m128i s[Digest::kLanes];
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < Digest::kLanes; ++lane) s[lane] = At(state[lane]);
  // Four rows a turn: the loop's own instructions shared among more bytes.
  for (; count >= 4; count -= 4, rows += 4 * Digest::kRowBytes) {
    AesniRow(s, rows, k);
    AesniRow(s, rows + Digest::kRowBytes, k);
    AesniRow(s, rows + 2 * Digest::kRowBytes, k);
    AesniRow(s, rows + 3 * Digest::kRowBytes, k);
  }
  for (; count > 0; --count, rows += Digest::kRowBytes) AesniRow(s, rows, k);
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < Digest::kLanes; ++lane) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[lane]), s[lane]);
  }
}

bool CpuHasAesAndAvx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool aes = (c & bit_AES) != 0, avx = (c & bit_AVX) != 0, osxsave = (c & bit_OSXSAVE) != 0;
  if (!aes || !avx || !osxsave) return false;
  // The system saves the vector registers the VEX form uses.
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0x6u) == 0x6u;
}

#endif

bool HasAesInstruction() {
#ifdef FOLIOSET_DIGEST_AESNI
  static const bool has = CpuHasAesAndAvx();
  return has;
#else
  return false;
#endif
}

using RowsFunction = void (*)(unsigned char (*)[Digest::kLaneBytes], const unsigned char*,
                              std::size_t, const unsigned char*);

RowsFunction RowsFor(Digest::Path path) {
#ifdef FOLIOSET_DIGEST_AESNI
  if (path == Digest::Path::kBest && HasAesInstruction()) return AesniRows;
#else
  (void)path;
#endif
  return PortableRows;
}

// ---- This run's key ----

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

bool FromUrandom(void* to, std::size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return n == 0;
}

Digest::Key DrawKey() {
  Digest::Key key;
  // One call: up to 256 bytes come whole once the pool is ready.
  ssize_t got;
  do got = ::getrandom(&key, sizeof key, 0);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof key) || FromUrandom(&key, sizeof key)) return key;
  // No source of randomness at all (a kernel before getrandom, no
  // /dev/urandom in a chroot): the clock, the process and where the system
  // placed this program's memory, which a file's content cannot foresee.
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000007u ^
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
      reinterpret_cast<std::uintptr_t>(&now) ^ reinterpret_cast<std::uintptr_t>(&DrawKey);
  auto* p = reinterpret_cast<unsigned char*>(&key);
  for (std::size_t at = 0; at < sizeof key; at += 8) {
    const std::uint64_t v = SplitMix(seed);
    std::memcpy(p + at, &v, std::min<std::size_t>(8, sizeof key - at));
  }
  return key;
}

const Digest::Key& ThisRunsKey() {
  static const Digest::Key key = DrawKey();
  return key;
}

}  // namespace

Digest::Digest() : Digest(ThisRunsKey(), Path::kBest) {}

Digest::Digest(const Key& key, Path path) : rows_(RowsFor(path)) {
  std::memcpy(state_, key.lanes, sizeof state_);
  std::memcpy(round_, key.round, sizeof round_);
  std::memcpy(fold_, key.fold, sizeof fold_);
}

bool Digest::HasInstruction() { return HasAesInstruction(); }

void Digest::Add(const void* bytes, std::size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  length_ += n;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(n, kRowBytes - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    if (pending_size_ < kRowBytes) return;
    rows_(state_, pending_, 1, round_);
    pending_size_ = 0;
  }
  const std::size_t whole = n / kRowBytes;
  if (whole > 0) rows_(state_, p, whole, round_);
  p += whole * kRowBytes;
  n -= whole * kRowBytes;
  std::memcpy(pending_, p, n);
  pending_size_ = n;
}

std::uint64_t Digest::Value() const {
  unsigned char state[kLanes][kLaneBytes];
  std::memcpy(state, state_, sizeof state);
  if (pending_size_ > 0) {
    // The last bytes padded with zeros; the length, folded in below, tells
    // "ab" from "ab\0".
    unsigned char last[kRowBytes] = {};
    std::memcpy(last, pending_, pending_size_);
    rows_(state, last, 1, round_);
  }
  // The lanes, then the length, through two rounds each, as a row's pieces
  // go through a lane; then two more, so that every bit of the value hangs
  // on every bit taken in.
  Block h, key;
  std::memcpy(h, fold_, sizeof h);
  std::memcpy(key, round_, sizeof key);
  for (const Block& lane : state) {
    Round(h, lane);
    Round(h, key);
  }
  Block length = {};
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(length_ >> (8 * i));
  Round(h, length);
  Round(h, key);
  Round(h, key);
  Round(h, key);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(h[i] ^ h[i + 8]) << (8 * i);
  return value;
}

}  // namespace folioset
