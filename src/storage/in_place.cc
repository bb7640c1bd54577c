#include "storage/in_place.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/whole_io.h"

namespace folioset {
namespace {

// Records written by one call: few calls, and a save cut short between two
// leaves whole records.
constexpr off_t kChunkRecords = 64;

// No old record.
constexpr off_t kNone = -1;

// The order in which the records of the new content that lie over old ones
// (`overlap` of them) are written, so that a write cut short anywhere leaves
// every book somewhere: where a record moves, its new place is written before
// its old place is written over. Records that move down (after a delete) are
// so written from the first to the last, records that move up from the last
// to the first. `old` holds the old records at those places, or is empty
// where they could not be read; records found unchanged are left out.
std::vector<off_t> WriteOrder(const Content& c, const std::string& old, off_t overlap) {
  const std::size_t size = c.record_bytes;
  const std::size_t place = std::min(c.place_bytes, size);
  const auto* fresh = static_cast<const char*>(c.records.data);
  std::vector<off_t> order;
  if (old.empty()) {
    // Unknown moves: a delete, the only one a save of the books makes, moves
    // records down.
    for (off_t k = 0; k < overlap; ++k) order.push_back(k);
    return order;
  }
  auto record = [&](const char* base, off_t k) {
    return base + static_cast<std::size_t>(k) * size;
  };
  // A record is known by what it holds past its place. Records that hold the
  // same are matched in their order, as a delete or an insertion keeps it.
  std::unordered_map<std::string, std::vector<off_t>> where;
  for (off_t k = overlap - 1; k >= 0; --k) {
    where[std::string(record(old.data(), k) + place, size - place)].push_back(k);
  }
  // taker[i]: the new place of the record that was at old place i.
  std::vector<off_t> taker(static_cast<std::size_t>(overlap), kNone);
  std::vector<char> needed(static_cast<std::size_t>(overlap), 1);
  for (off_t j = 0; j < overlap; ++j) {
    const auto found = where.find(std::string(record(fresh, j) + place, size - place));
    if (found == where.end() || found->second.empty()) continue;
    const off_t from = found->second.back();
    found->second.pop_back();
    taker[static_cast<std::size_t>(from)] = j;
    if (from == j && std::equal(record(fresh, j), record(fresh, j) + size, record(old.data(), j))) {
      needed[static_cast<std::size_t>(j)] = 0;
    }
  }
  std::vector<char> done(static_cast<std::size_t>(overlap), 0);
  std::vector<off_t> chain;
  for (off_t p = 0; p < overlap; ++p) {
    if (done[static_cast<std::size_t>(p)] || !needed[static_cast<std::size_t>(p)]) continue;
    // p's old record must reach its new place first, and that place's old
    // record its own, and so on. Only a reordering, which no save of the
    // books makes, closes such a chain into a ring; it is then cut.
    chain.assign(1, p);
    done[static_cast<std::size_t>(p)] = 1;
    for (off_t q = p;;) {
      const off_t j = taker[static_cast<std::size_t>(q)];
      if (j == kNone || j == q || done[static_cast<std::size_t>(j)]) break;
      chain.push_back(j);
      done[static_cast<std::size_t>(j)] = 1;
      q = j;
    }
    order.insert(order.end(), chain.rbegin(), chain.rend());
  }
  return order;
}

}  // namespace

ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, FileIdentity* identity) {
  ReplaceOutcome outcome;
  outcome.result = Replaced::kFailed;
  const auto header = static_cast<off_t>(c.header.size);
  const auto bytes_per_record = static_cast<off_t>(c.record_bytes);
  const auto records = static_cast<off_t>(c.records.size / c.record_bytes);
  const off_t length = header + static_cast<off_t>(c.records.size);
  const auto* bytes = static_cast<const char*>(c.records.data);

  // Whether a byte of the file may have changed, whether it may have grown,
  // and whether its header may have: what putting it back must undo.
  bool changed = false, grown = false, header_changed = false;
  // Whether the file can still be put back as it was: until an old byte
  // past the header changes, and only where the old header could be read.
  bool restorable = true;
  // Writes `n` bytes at `at`; a failure leaves `changed` false only where no
  // byte landed.
  auto put = [&](const void* from, std::size_t n, off_t at) {
    const auto* p = static_cast<const char*>(from);
    if (at + static_cast<off_t>(n) > old_size) grown = true;
    if (at < header) header_changed = true;
    // Old bytes past the header, which are not kept to be put back: a
    // record, or a page written over an old one shorter than itself.
    if (at < old_size && at + static_cast<off_t>(n) > header) restorable = false;
    std::size_t landed = 0;
    const bool whole = WriteFullAt(files, fd, p, n, at, &landed);
    if (landed > 0) changed = true;
    return whole;
  };
  auto read_at = [&](std::string& into, off_t at) {
    return ReadFullAt(files, fd, into.data(), into.size(), at) == static_cast<ssize_t>(into.size());
  };
  auto write_records = [&](off_t from, off_t to) {
    return put(bytes + from * bytes_per_record,
               static_cast<std::size_t>((to - from) * bytes_per_record),
               header + from * bytes_per_record);
  };

  // The old header, to put back if the save fails before an old record
  // changed. Where it cannot be read, the file cannot be put back.
  std::string old_header(static_cast<std::size_t>(std::min(header, old_size)), '\0');
  restorable = read_at(old_header, 0);
  // Old records that lie under new ones; those past them are only cut off,
  // last. Where they cannot be read, each is taken to have moved down.
  const off_t overlap =
      old_size <= header ? 0 : std::min(records, (old_size - header) / bytes_per_record);
  std::string old_records(static_cast<std::size_t>(overlap * bytes_per_record), '\0');
  if (!read_at(old_records, header)) old_records.clear();
  const std::vector<off_t> order = WriteOrder(c, old_records, overlap);
  old_records = std::string();

  const char* step = nullptr;
  if (files.Allocate(fd, length) != 0 && errno != EOPNOTSUPP) {
    step = "fallocate";
  } else if (!put(c.refused_header.data, c.refused_header.size, 0)) {
    step = "write";
  } else if (files.Fsync(fd) != 0) {
    step = "fsync";
  }
  if (step == nullptr) {
    outcome.failed_part = Part::kRest;
    // Past the old end, the file grows record by record, never with a gap
    // that reads as zeros; without fallocate, this is what makes the room,
    // and a full disk here still leaves the old records as they were.
    for (off_t k = overlap; step == nullptr && k < records; k += kChunkRecords) {
      if (!write_records(k, std::min(records, k + kChunkRecords))) step = "write";
    }
    // Then the records over old ones, in the order that keeps every book
    // somewhere: runs of neighbours, up or down, go in one write.
    for (std::size_t i = 0; step == nullptr && i < order.size();) {
      std::size_t end = i + 1;
      const off_t way = end < order.size() ? order[end] - order[i] : 0;
      if (way == 1 || way == -1) {
        while (end < order.size() && order[end] - order[end - 1] == way &&
               static_cast<off_t>(end - i) < kChunkRecords) {
          ++end;
        }
      }
      const off_t a = order[i], b = order[end - 1];
      if (!write_records(std::min(a, b), std::max(a, b) + 1)) step = "write";
      i = end;
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
    if (step == nullptr && !put(c.header.data, c.header.size, 0)) {
      outcome.failed_part = Part::kHeader;
      step = "write";
    }
    // Shortened only once the true count is written: what is cut off is then
    // no book's only copy, whatever a failing cut leaves there (btrfs, out of
    // room, zeroes the rest of the last block).
    if (step == nullptr && length < old_size) {
      restorable = false;
      if (files.Ftruncate(fd, length) != 0) {
        changed = true;
        step = "ftruncate";
      }
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
  }
  if (step != nullptr) {
    const int error = errno;
    // Nothing of the old records changed yet: the old length and header go
    // back, leaving the file as it was.
    if (changed && restorable && (!grown || files.Ftruncate(fd, old_size) == 0) &&
        (!header_changed || WriteFullAt(files, fd, old_header.data(), old_header.size(), 0)) &&
        files.Fsync(fd) == 0) {
      changed = false;
    }
    files.Close(fd);
    outcome.failure = {target, step, error};
    outcome.torn = changed;
    return outcome;
  }
  outcome.failed_part = Part::kHeader;
  struct stat now;
  if (identity != nullptr)
    *identity = files.Fstat(fd, &now) == 0 ? FileIdentity::Of(now) : FileIdentity{true};
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(fd) != 0) {
    outcome.failure = {target, "close", errno};
    outcome.result = Replaced::kNotDurable;
    return outcome;
  }
  outcome.result = Replaced::kDone;
  return outcome;
}

}  // namespace folioset
