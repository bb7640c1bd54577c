// The save that writes a file in place, for a file no rename can replace.
// Entered from one place, ReplaceFileContent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "storage/file_ops.h"
#include "storage/replace_file.h"

namespace folioset {

// One write of a record of a save in place: the new content's record `from`
// (from 0) goes to the record place `to`. `to` is `from` but for a spare
// copy, which lies past both the old end and the new one and is cut off
// last.
struct RecordWrite {
  off_t to;
  off_t from;
  bool operator==(const RecordWrite& o) const { return to == o.to && from == o.from; }
};

// The order of the record writes of a save in place of `c` over a file whose
// first `overlap` records lie under new ones and are held in `old` (empty
// where they could not be read), with `spare` the first record place past
// both ends. First the records past the old end, in order, so that the file
// grows without holes. Then those over old ones, so that a write cut short
// anywhere leaves every book of both contents somewhere: a moved record's
// new place is written before its old place is written over, and a chain of
// moves that closes into a ring (a swap, a reversal, a sort) is broken by a
// copy of one of its records at `spare` first. Records found unchanged are
// left out. Where the old records are unknown, the whole new content is
// first copied from `spare` on, and then written over the old in order.
std::vector<RecordWrite> WriteOrder(const Content& c, const std::string& old, off_t overlap,
                                    off_t spare);

// Writes `c` into the file open as `fd` (for reading too where allowed),
// whose length was `old_size`, and closes `fd`: room made first without
// changing the length, then `refused_header`, synced; the records in the
// order of WriteOrder, synced; the true header, and only then the cut to the
// new length (or the cut first, where `c` asks), synced. A kill at any write
// so leaves every book that both contents hold at least once, some perhaps
// twice, under a header the readers refuse until the records are whole.
// A failure before any old record changed puts the old length and header
// back; after, or where that fails, the outcome says torn, but only where a
// byte may have changed. `identity`, where given, becomes the version
// written; the caller sets why it went in place.
ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, FileIdentity* identity);

}  // namespace folioset
