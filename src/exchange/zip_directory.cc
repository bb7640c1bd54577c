#include "exchange/zip_directory.h"

#include <cstddef>

#include "base/coding.h"

namespace folioset {
namespace {

constexpr std::size_t kEndSize = 22;    // the end record without its comment
constexpr std::size_t kEntrySize = 46;  // a directory entry without its names
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;

std::uint32_t Le(std::string_view b, std::size_t at, int bytes) { return GetLe(b, at, bytes); }

}  // namespace

ZipDirectory ReadZipDirectory(std::string_view bytes, std::size_t max_entries) {
  ZipDirectory dir;
  // The end record is the last thing in the file, followed only by its
  // comment (at most 65535 bytes); the last one found wins.
  std::size_t end = std::string_view::npos;
  if (bytes.size() >= kEndSize) {
    const std::size_t lowest =
        bytes.size() - kEndSize > 65535 ? bytes.size() - kEndSize - 65535 : 0;
    // Starts one too high because `at--` steps down before the body runs, which lets the unsigned
    // `at` reach 0 and still stop.
    for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
      if (Le(bytes, at, 4) == kEndSignature &&
          at + kEndSize + Le(bytes, at + 20, 2) <= bytes.size()) {
        end = at;
        break;
      }
    }
  }
  if (end == std::string_view::npos) {
    dir.problem = ZipProblem::kNoEnd;
    return dir;
  }
  const std::uint32_t count = Le(bytes, end + 10, 2);
  const std::uint32_t size = Le(bytes, end + 12, 4);
  const std::uint32_t offset = Le(bytes, end + 16, 4);
  if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF || count > max_entries) {
    dir.problem = ZipProblem::kZip64;
    return dir;
  }
  // Added in 64 bits, since a 32-bit sum could wrap and pass.
  if (std::uint64_t{offset} + size > end) {
    dir.problem = ZipProblem::kCut;
    return dir;
  }
  std::size_t at = offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kEntrySize > end || Le(bytes, at, 4) != kEntrySignature) {
      dir.problem = ZipProblem::kCut;
      return dir;
    }
    ZipEntry e;
    e.encrypted = (Le(bytes, at + 8, 2) & 1) != 0;
    e.method = static_cast<std::uint16_t>(Le(bytes, at + 10, 2));
    e.packed = Le(bytes, at + 20, 4);
    e.unpacked = Le(bytes, at + 24, 4);
    const std::size_t name = Le(bytes, at + 28, 2);
    const std::size_t extra = Le(bytes, at + 30, 2);
    const std::size_t comment = Le(bytes, at + 32, 2);
    const std::uint32_t local = Le(bytes, at + 42, 4);
    if (e.packed == 0xFFFFFFFF || e.unpacked == 0xFFFFFFFF || local == 0xFFFFFFFF) {
      dir.problem = ZipProblem::kZip64;
      return dir;
    }
    // Packed data has to end before the directory starts.
    if (at + kEntrySize + name + extra + comment > end ||
        std::uint64_t{local} + e.packed > offset) {
      dir.problem = ZipProblem::kCut;
      return dir;
    }
    e.name = bytes.substr(at + kEntrySize, name);
    e.local = local;
    dir.entries.push_back(e);
    // A 5-byte name with no extra or comment moves `at` by 51.
    at += kEntrySize + name + extra + comment;
  }
  return dir;
}

}  // namespace folioset
