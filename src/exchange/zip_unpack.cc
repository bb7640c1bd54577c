#include "exchange/zip_unpack.h"

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "base/coding.h"

namespace folioset {
namespace {

constexpr std::size_t kLocalSize = 30;  // a local header without its names
constexpr std::size_t kPiece = 64 * 1024;

std::uint32_t Le(std::string_view b, std::size_t at, int bytes) { return GetLe(b, at, bytes); }

}  // namespace

bool StreamEntry(std::string_view bytes, const ZipEntry& e,
                 const std::function<bool(std::string_view)>& take, std::string& why) {
  const std::string name(e.name);
  const std::size_t at = e.local;
  if (at + kLocalSize > bytes.size() || Le(bytes, at, 4) != 0x04034b50) {
    why = name + ": its entry is missing";
    return false;
  }
  const std::size_t data = at + kLocalSize + Le(bytes, at + 26, 2) + Le(bytes, at + 28, 2);
  if (data > bytes.size() || bytes.size() - data < e.packed) {
    why = name + ": cut short";
    return false;
  }
  const std::string_view packed = bytes.substr(data, e.packed);
  if (e.method == 0) {
    if (e.packed != e.unpacked) {
      why = name + ": its sizes disagree";
      return false;
    }
    for (std::size_t i = 0; i < packed.size(); i += kPiece) {
      if (!take(packed.substr(i, kPiece))) return true;
    }
    return true;
  }
  if (e.method != 8) {
    why = name + ": packed by method " + std::to_string(e.method) + ", which is not read";
    return false;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    why = name + ": no memory to unpack it";
    return false;
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  // No more than it declares: a bomb that declares little gets no more.
  std::uint64_t left = e.unpacked;
  for (;;) {
    // One byte of room past what is declared shows an entry that has more.
    const std::size_t room = left < kPiece ? static_cast<std::size_t>(left) + 1 : kPiece;
    z.next_out = reinterpret_cast<Bytef*>(piece.get());
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = room - z.avail_out;
    if (produced > left) {
      why = name + ": unpacks to more than it declares";
      return false;
    }
    left -= produced;
    if (result == Z_STREAM_END) {
      if (left != 0) {
        why = name + ": unpacks to less than it declares";
        return false;
      }
      if (produced > 0) take(std::string_view(piece.get(), produced));
      return true;
    }
    if (result != Z_OK && !(result == Z_BUF_ERROR && produced > 0)) {
      why = name + (result == Z_BUF_ERROR ? ": cut short" : ": its packed data is damaged");
      return false;
    }
    if (produced > 0 && !take(std::string_view(piece.get(), produced))) return true;
  }
}

}  // namespace folioset
