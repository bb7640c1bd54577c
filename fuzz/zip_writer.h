// Zips put together byte by byte, for the workbook fuzz target and the
// workbook tests, which damage them at will: each entry's bytes as given,
// with whatever sizes, method and CRC its headers are to declare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Its own namespace: the reader has a ZipEntry of its own, and base a PutLe.
namespace folioset::zip_writer {

inline void PutLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// One entry as the zip holds it: `data` is written as it is, and the rest
// is what its two headers declare.
struct Entry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint32_t unpacked = 0;
};

inline std::string Zip(const std::vector<Entry>& entries) {
  std::string zip;
  std::string directory;
  for (const Entry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(zip.size());
    auto fields = [&](std::string& out) {
      PutLe(out, e.flags, 2);
      PutLe(out, e.method, 2);
      PutLe(out, 0, 4);  // time
      PutLe(out, e.crc, 4);
      PutLe(out, static_cast<std::uint32_t>(e.data.size()), 4);
      PutLe(out, e.unpacked, 4);
      PutLe(out, static_cast<std::uint32_t>(e.name.size()), 2);
      PutLe(out, 0, 2);
    };
    PutLe(zip, 0x04034b50, 4);
    PutLe(zip, 20, 2);
    fields(zip);
    zip += e.name + e.data;
    PutLe(directory, 0x02014b50, 4);
    PutLe(directory, 20, 2);
    PutLe(directory, 20, 2);
    fields(directory);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 4);
    PutLe(directory, offset, 4);
    directory += e.name;
  }
  const auto at = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  PutLe(zip, 0x06054b50, 4);
  PutLe(zip, 0, 4);
  PutLe(zip, static_cast<std::uint32_t>(entries.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(entries.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(directory.size()), 4);
  PutLe(zip, at, 4);
  PutLe(zip, 0, 2);
  return zip;
}

}  // namespace folioset::zip_writer
