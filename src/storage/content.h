// The new content of a file being replaced. It is not free-form: it is a
// header followed by records of one size, because a save that must write the
// file in place (see in_place.h) orders its writes by record, so that a save
// cut short leaves whole records and a header its readers refuse. Content
// without that shape, such as a web page, is one record of its own length.
#pragma once

#include <algorithm>
#include <cstddef>

namespace folioset {

// A run of bytes of the new content.
struct Piece {
  const void* data;
  std::size_t size;
};

// A header, then records of `record_bytes` each. Where the file is written in
// place, `refused_header` (as long as `header`) stands in the header's place
// while the records change, so that a save cut short there leaves a file its
// readers refuse, never one that passes for a content nobody saved.
// `place_bytes`, at the start of each record, say its place (a book's
// number) and change when it moves; the rest says which record it is, so
// that a save in place can tell where each record came from.
struct Content {
  Piece header;
  Piece records;
  std::size_t record_bytes;
  Piece refused_header;
  std::size_t place_bytes;
  // Whether another user's file in a sticky world-writable directory is
  // refused rather than written (see resolve_links.h): set for a content
  // that must reach no file another user made ready for it.
  bool refuse_others_in_shared;
  // In place, the file is cut to its new length before the true header is
  // written rather than after: for a content whose readers know no count, a
  // header written before the cut would stand over the old content's tail.
  bool cut_before_header = false;
};

// Content that is one whole, with no header: written in place, it goes in
// one piece.
inline Content WholeContent(const void* data, std::size_t size) {
  return {{nullptr, 0}, {data, size}, std::max<std::size_t>(size, 1), {nullptr, 0}, 0, false};
}

}  // namespace folioset
