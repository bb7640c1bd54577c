#include "exchange/zip_repack.h"

#include <zlib.h>

#include <cstdint>

#include "base/coding.h"

namespace folioset {
namespace {

constexpr std::size_t kLocalSize = 30;  // a local header without its names

std::uint32_t Le(std::string_view b, std::size_t at, int bytes) { return GetLe(b, at, bytes); }

}  // namespace

bool UnpackEntry(std::string_view bytes, const ZipEntry& e, std::string& out, std::string& why) {
  const std::size_t at = e.local;
  if (at + kLocalSize > bytes.size() || Le(bytes, at, 4) != 0x04034b50) {
    why = std::string(e.name) + ": its entry is missing";
    return false;
  }
  // The name and extra lengths come from the local header itself, as its extra field may differ
  // from the directory's. At offset 0, an 8-byte name and no extra put the data at 38.
  const std::size_t data = at + kLocalSize + Le(bytes, at + 26, 2) + Le(bytes, at + 28, 2);
  // Testing `data` first keeps the subtraction from wrapping; adding a 64-bit `packed` instead
  // could overflow.
  if (data > bytes.size() || bytes.size() - data < e.packed) {
    why = std::string(e.name) + ": cut short";
    return false;
  }
  const std::string_view packed = bytes.substr(data, e.packed);
  if (e.method == 0) {
    if (e.packed != e.unpacked) {
      why = std::string(e.name) + ": its sizes disagree";
      return false;
    }
    out.assign(packed);
    return true;
  }
  if (e.method != 8) {
    why = std::string(e.name) + ": packed by method " + std::to_string(e.method) +
          ", which is not read";
    return false;
  }
  // Room for exactly what it declares: a bomb that declares little gets no
  // more than that.
  out.assign(e.unpacked, '\0');
  z_stream z{};
  // Negative window bits mean raw deflate: a zip entry carries no zlib header or checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    why = std::string(e.name) + ": no memory to unpack it";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call does it all, since the whole input and the whole output buffer are at hand.
  const int result = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  // A stream that ends early, say 90 bytes where 100 are declared, fails too. `out` then still has
  // its declared size, so its content is of no use after false.
  if (result != Z_STREAM_END || produced != out.size()) {
    why = std::string(e.name) + (result == Z_BUF_ERROR || result == Z_OK
                                     ? ": unpacks to more than it declares"
                                     : ": its packed data is damaged");
    return false;
  }
  return true;
}

std::string PackStored(std::vector<std::pair<std::string, std::string>>&& entries) {
  std::string zip;
  std::string directory;
  for (auto& [name, content] : entries) {
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto size = static_cast<std::uint32_t>(content.size());
    // Taken before the header is appended, as the directory must point at the header's first byte.
    const auto offset = static_cast<std::uint32_t>(zip.size());
    PutLe(zip, 0x04034b50, 4);
    PutLe(zip, 20, 2);  // version needed
    PutLe(zip, 0, 2);   // flags
    PutLe(zip, 0, 2);   // stored
    PutLe(zip, 0, 4);   // time and date
    PutLe(zip, crc, 4);
    PutLe(zip, size, 4);
    PutLe(zip, size, 4);
    PutLe(zip, static_cast<std::uint32_t>(name.size()), 2);
    PutLe(zip, 0, 2);
    zip += name;
    zip += content;
    // Swapping with an empty string gives the memory back, which clear() need not do. The
    // directory record below needs only the checksum and size taken above.
    std::string().swap(content);
    PutLe(directory, 0x02014b50, 4);
    PutLe(directory, 20, 2);  // made by
    PutLe(directory, 20, 2);  // needed
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 4);
    PutLe(directory, crc, 4);
    PutLe(directory, size, 4);
    PutLe(directory, size, 4);
    PutLe(directory, static_cast<std::uint32_t>(name.size()), 2);
    PutLe(directory, 0, 2);  // extra
    PutLe(directory, 0, 2);  // comment
    PutLe(directory, 0, 2);  // disk
    PutLe(directory, 0, 2);  // internal attributes
    PutLe(directory, 0, 4);  // external attributes
    PutLe(directory, offset, 4);
    directory += name;
  }
  // Noted before the directory is appended, while the size of `zip` is still where it starts.
  const auto directory_at = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  PutLe(zip, 0x06054b50, 4);
  PutLe(zip, 0, 2);
  PutLe(zip, 0, 2);
  // Entries on this disk, then in all: equal, as there is one disk.
  PutLe(zip, static_cast<std::uint32_t>(entries.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(entries.size()), 2);
  PutLe(zip, static_cast<std::uint32_t>(directory.size()), 4);
  PutLe(zip, directory_at, 4);
  PutLe(zip, 0, 2);
  return zip;
}

}  // namespace folioset
