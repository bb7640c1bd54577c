// Zips made by hand for the workbook tests, to be damaged at will: each
// entry deflated or stored, with the sizes its headers declare.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer.h"

namespace folioset::testing {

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
  std::vector<zip_writer::Entry> entries;
  for (const Part& p : parts) {
    zip_writer::Entry e;
    e.name = p.name;
    e.data = p.deflate ? Deflated(p.content) : p.content;
    e.method = p.deflate ? 8 : 0;
    e.flags = p.flags;
    e.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(p.content.data()), p.content.size()));
    e.unpacked = static_cast<std::uint32_t>(p.declared >= 0 ? p.declared : p.content.size());
    entries.push_back(std::move(e));
  }
  return zip_writer::Zip(entries);
}

}  // namespace folioset::testing
