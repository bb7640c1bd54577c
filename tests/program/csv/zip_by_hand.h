// Zips made by hand for the workbook tests, to be damaged at will: each
// entry deflated or stored, with the sizes its headers declare.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace folioset::testing {

inline void PutLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// One entry of a zip made by hand: its content deflated (or stored), and
// the sizes its headers declare, which a test may make lie.
struct Part {
  std::string name;
  std::string content;
  bool deflate = true;
  std::int64_t declared = -1;  // the unpacked size declared; -1: the true one
  std::uint16_t flags = 0;
};

inline std::string Deflated(const std::string& s) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(s.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

inline std::string Zip(const std::vector<Part>& parts) {
  std::string zip, directory;
  for (const Part& p : parts) {
    const std::string data = p.deflate ? Deflated(p.content) : p.content;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(p.content.data()), p.content.size()));
    const auto unpacked =
        static_cast<std::uint32_t>(p.declared >= 0 ? p.declared : p.content.size());
    const auto offset = static_cast<std::uint32_t>(zip.size());
    auto fields = [&](std::string& out) {
      PutLe(out, p.flags, 2);
      PutLe(out, p.deflate ? 8 : 0, 2);
      PutLe(out, 0, 4);
      PutLe(out, crc, 4);
      PutLe(out, static_cast<std::uint32_t>(data.size()), 4);
      PutLe(out, unpacked, 4);
      PutLe(out, static_cast<std::uint32_t>(p.name.size()), 2);
      PutLe(out, 0, 2);
    };
    PutLe(zip, 0x04034b50, 4);
    PutLe(zip, 20, 2);
    fields(zip);
    zip += p.name + data;
    PutLe(directory, 0x02014b50, 4);
    PutLe(directory, 20, 2);
    PutLe(directory, 20, 2);
    fields(directory);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 4);
    PutLe(directory, offset, 4);
    directory += p.name;
  }
  const auto at = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  PutLe(zip, 0x06054b50, 4);
  PutLe(zip, 0, 4);
  PutLe(zip, static_cast<std::uint32_t>(parts.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(parts.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(directory.size()), 4);
  PutLe(zip, at, 4);
  PutLe(zip, 0, 2);
  return zip;
}

}  // namespace folioset::testing
