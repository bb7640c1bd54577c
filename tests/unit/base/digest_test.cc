// The digest that tells a change of the books from a change of the file's
// metadata: every byte counts, wherever it falls among the lanes and rows;
// the same bytes give the same value however they are added; the
// instruction and the plain code agree; and each run has a key of its own.
#include "base/digest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace folioset {
namespace {

constexpr std::size_t kRow = Digest::kRowBytes;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

Digest::Key RandomKey(unsigned seed) {
  Digest::Key key;
  const std::string bytes = RandomBytes(sizeof key, seed);
  std::memcpy(&key, bytes.data(), sizeof key);
  return key;
}

std::uint64_t Of(const std::string& bytes) {
  Digest d;
  d.Add(bytes.data(), bytes.size());
  return d.Value();
}

std::uint64_t Of(const std::string& bytes, const Digest::Key& key, Digest::Path path) {
  Digest d(key, path);
  d.Add(bytes.data(), bytes.size());
  return d.Value();
}

// Lengths about each boundary: a lane's 16 bytes, a row of all the lanes,
// four rows (the instruction's turn), and data files of 1, 2 and 5 books,
// whose last book's pages lie past the last whole row.
// clang-format off
const std::vector<std::size_t> kLengths = {
    0, 1, 7, 8, 9, 15, 16, 17,                          // a lane
    kRow - 1, kRow, kRow + 1, kRow + 16, 2 * kRow - 1,  // a row
    4 * kRow - 1, 4 * kRow, 4 * kRow + 1, 5 * kRow + 3, // four rows
    4 + 608, 4 + 2 * 608, 4 + 5 * 608,                  // books
};
// clang-format on

// Each byte, at every position, changes the value, on both paths: one bit
// flipped low and high, and the byte set to zero where it was not (a tail
// taken as padding would not see that).
TEST(Digest, EveryBytePositionCounts) {
  const Digest::Key key = RandomKey(7);
  for (Digest::Path path : {Digest::Path::kBest, Digest::Path::kPortable}) {
    for (std::size_t n : kLengths) {
      std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
      const std::uint64_t before = Of(bytes, key, path);
      for (std::size_t at = 0; at < n; ++at) {
        const char was = bytes[at];
        for (char to : {static_cast<char>(was ^ 0x01), static_cast<char>(was ^ 0x80),
                        was == 0 ? '\x01' : '\0'}) {
          bytes[at] = to;
          EXPECT_NE(Of(bytes, key, path), before)
              << "byte " << at << " of " << n
              << (path == Digest::Path::kBest ? "" : ", plain code");
        }
        bytes[at] = was;
      }
    }
  }
}

// Zero bytes added at the end are bytes too: the tail's padding is not them.
TEST(Digest, TrailingZerosCount) {
  for (std::size_t n : kLengths) {
    const std::string bytes = RandomBytes(n, 3);
    EXPECT_NE(Of(bytes), Of(bytes + '\0')) << n;
    EXPECT_NE(Of(std::string(n, '\0')), Of(std::string(n + 1, '\0'))) << n;
  }
}

// Bytes moved without being changed: two books trading places, two lanes'
// pieces of one row, the same lane's pieces of two rows, a whole row.
TEST(Digest, MovedBytesCount) {
  const std::string file = RandomBytes(4 + 5 * 608, 11);
  struct Move {
    const char* name;
    std::size_t a, b, size;
  };
  for (const Move& m :
       {Move{"two books", 4, 4 + 608, 608}, Move{"two lanes", 0, 16, 16},
        Move{"one lane, two rows", 16, 16 + kRow, 16}, Move{"two rows", kRow, 3 * kRow, kRow},
        Move{"last lane piece and the tail", 20 * kRow + 112, 23 * kRow, 16}}) {
    std::string moved = file;
    for (std::size_t i = 0; i < m.size; ++i) std::swap(moved[m.a + i], moved[m.b + i]);
    ASSERT_NE(moved, file) << m.name;
    EXPECT_NE(Of(moved), Of(file)) << m.name;
  }
}

// However the bytes come, in one piece or several split anywhere, the value
// is the same, and again the next time in the same run.
TEST(Digest, SameBytesSameValue) {
  for (std::size_t n : kLengths) {
    const std::string bytes = RandomBytes(n, 5);
    const std::uint64_t whole = Of(bytes);
    EXPECT_EQ(Of(bytes), whole) << n;
    for (std::size_t cut = 0; cut <= n; ++cut) {
      for (std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{kRow - 1}}) {
        const std::size_t cut2 = std::min(n, cut + second);
        Digest d;
        d.Add(bytes.data(), cut);
        d.Add(bytes.data() + cut, cut2 - cut);
        d.Add(bytes.data() + cut2, n - cut2);
        ASSERT_EQ(d.Value(), whole) << n << " bytes cut at " << cut << " and " << cut2;
      }
    }
  }
}

// The processor's instruction and the plain code give the same value.
TEST(Digest, InstructionAndPlainCodeAgree) {
  if (!Digest::HasInstruction()) GTEST_SKIP() << "this processor has no AES instruction";
  for (unsigned seed = 0; seed < 8; ++seed) {
    const Digest::Key key = RandomKey(100 + seed);
    for (std::size_t n : kLengths) {
      const std::string bytes = RandomBytes(n + seed, seed);
      EXPECT_EQ(Of(bytes, key, Digest::Path::kBest), Of(bytes, key, Digest::Path::kPortable))
          << n + seed << " bytes, key " << seed;
    }
  }
  // A whole table's worth, in pieces as a file is read.
  const std::string big = RandomBytes(4 + 5000 * 608, 9);
  const Digest::Key key = RandomKey(9);
  Digest best(key, Digest::Path::kBest), plain(key, Digest::Path::kPortable);
  for (std::size_t at = 0; at < big.size(); at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, big.size() - at);
    best.Add(big.data() + at, n);
    plain.Add(big.data() + at, n);
  }
  EXPECT_EQ(best.Value(), plain.Value());
}

// The value hangs on the key: another key, another value.
TEST(Digest, KeyCounts) {
  const std::string bytes = RandomBytes(4 + 608, 1);
  for (Digest::Path path : {Digest::Path::kBest, Digest::Path::kPortable}) {
    const Digest::Key key = RandomKey(1);
    for (std::size_t at = 0; at < sizeof key; at += 5) {
      Digest::Key other = key;
      reinterpret_cast<unsigned char*>(&other)[at] ^= 0x10;
      EXPECT_NE(Of(bytes, other, path), Of(bytes, key, path)) << "key byte " << at;
    }
  }
}

// The value of `bytes` in a run of its own: the helper program started
// anew, reading them on its standard input.
std::uint64_t InAnotherRun(const std::string& bytes) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(DIGEST_ONCE_BINARY, DIGEST_ONCE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const bool sent =
      ::write(in[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(in[1]);
  char text[32] = {};
  const ssize_t got = ::read(out[0], text, sizeof text - 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!sent || got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::strtoull(text, nullptr, 16);
}

// Each run draws its own key: no content has a value known beforehand.
TEST(Digest, EachRunHasItsOwnKey) {
  const std::string bytes = RandomBytes(4 + 608, 2);
  const std::uint64_t a = InAnotherRun(bytes), b = InAnotherRun(bytes);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace folioset
