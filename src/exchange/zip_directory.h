// The directory of a zip archive, read from its last bytes without
// unpacking anything: what it holds and what each entry unpacks to, as the
// archive itself declares.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace folioset {

struct ZipEntry {
  std::string_view name;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;  // as declared; a reader unpacks no more
  bool encrypted = false;      // the zip's own encryption (general flag bit 0)
  std::uint16_t method = 0;    // 0 stored, 8 deflated
  std::uint32_t local = 0;     // where its local header starts
};

enum class ZipProblem {
  kNone,
  kNoEnd,  // no end-of-directory record: not a zip, or one cut short
  kCut,    // the directory or an entry lies past the end of the bytes
  kZip64,  // sizes or counts past what a plain zip holds
};

struct ZipDirectory {
  ZipProblem problem = ZipProblem::kNone;
  std::vector<ZipEntry> entries;  // names point into the bytes read
};

// Reads the directory of the zip `bytes`. At most `max_entries` entries are
// listed; more is kZip64's kind of trouble and reported as such.
ZipDirectory ReadZipDirectory(std::string_view bytes, std::size_t max_entries = 65535);

}  // namespace folioset
