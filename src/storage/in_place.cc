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

}  // namespace

std::vector<RecordWrite> WriteOrder(const Content& c, const std::string& old, off_t overlap,
                                    off_t spare) {
  const std::size_t size = c.record_bytes;
  const std::size_t place = std::min(c.place_bytes, size);
  const auto* fresh = static_cast<const char*>(c.records.data);
  const auto records = static_cast<off_t>(c.records.size / size);
  std::vector<RecordWrite> order;
  for (off_t k = overlap; k < records; ++k) order.push_back({k, k});
  if (old.empty()) {
    // Unknown moves: the new content is whole past both ends before any old
    // record changes.
    for (off_t k = 0; k < overlap; ++k) order.push_back({spare + k, k});
    for (off_t k = 0; k < overlap; ++k) order.push_back({k, k});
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
    // record its own, and so on.
    chain.assign(1, p);
    done[static_cast<std::size_t>(p)] = 1;
    bool ring = false;
    for (off_t q = p;;) {
      const off_t j = taker[static_cast<std::size_t>(q)];
      if (j == kNone || j == q) break;
      // Back at the start: the last record's old one goes to p, which is
      // written last. It is kept at the spare place first, as p's new one.
      if (j == p) {
        ring = true;
        break;
      }
      if (done[static_cast<std::size_t>(j)]) break;
      chain.push_back(j);
      done[static_cast<std::size_t>(j)] = 1;
      q = j;
    }
    if (ring) order.push_back({spare, p});
    for (auto k = chain.rbegin(); k != chain.rend(); ++k) order.push_back({*k, *k});
  }
  return order;
}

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

  // The old header, to put back if the save fails before an old record
  // changed. Where it cannot be read, the file cannot be put back.
  std::string old_header(static_cast<std::size_t>(std::min(header, old_size)), '\0');
  restorable = read_at(old_header, 0);
  // Old records that lie under new ones; those past them are only cut off,
  // last. Where they cannot be read, the new content is copied whole past
  // both ends first.
  const off_t overlap =
      old_size <= header ? 0 : std::min(records, (old_size - header) / bytes_per_record);
  std::string old_records(static_cast<std::size_t>(overlap * bytes_per_record), '\0');
  if (!read_at(old_records, header)) old_records.clear();
  // The first record place past both ends; bytes of a cut record at the old
  // end, no book's, may lie under it.
  const off_t spare =
      std::max(records, old_size <= header ? 0 : (old_size - header) / bytes_per_record);
  const std::vector<RecordWrite> order = WriteOrder(c, old_records, overlap, spare);
  old_records = std::string();
  // How long the file gets before it is cut: past the spare copies, if any.
  off_t end = std::max(old_size, length);
  for (const RecordWrite& w : order) end = std::max(end, header + (w.to + 1) * bytes_per_record);

  Step step = Step::kNone;
  if (files.Allocate(fd, end) != 0 && errno != EOPNOTSUPP) {
    step = Step::kFallocate;
  } else if (!put(c.refused_header.data, c.refused_header.size, 0)) {
    step = Step::kWrite;
  } else if (files.Fsync(fd) != 0) {
    step = Step::kFsync;
  }
  if (step == Step::kNone) {
    outcome.failed_part = Part::kRest;
    // A write cut short (a full disk, an I/O error, a kill with a signal
    // pending) leaves what it wrote from its start, so only a run of records
    // that must land upwards, in the file and in the content alike, goes in
    // one write, and none both past the old end and over old records; one
    // that must land downwards (every book a place on) goes record by
    // record. Past the old end the file so grows without a gap that reads
    // as zeros; without fallocate, this makes the room, and a full disk
    // there still leaves the old records as they were.
    const auto past_old = [&](const RecordWrite& w) { return w.to >= overlap; };
    for (std::size_t i = 0; step == Step::kNone && i < order.size();) {
      std::size_t last = i;
      const off_t way = i + 1 < order.size() ? order[i + 1].to - order[i].to : 0;
      if (way == 1) {
        while (last + 1 < order.size() && order[last + 1].to - order[last].to == way &&
               order[last + 1].from - order[last].from == way &&
               past_old(order[last + 1]) == past_old(order[i]) &&
               static_cast<off_t>(last + 1 - i) < kChunkRecords) {
          ++last;
        }
      }
      const RecordWrite& first = order[i];
      const auto n = static_cast<std::size_t>(last - i + 1);
      if (!put(bytes + first.from * bytes_per_record,
               n * static_cast<std::size_t>(bytes_per_record),
               header + first.to * bytes_per_record)) {
        step = Step::kWrite;
      }
      i = last + 1;
    }
    if (step == Step::kNone && files.Fsync(fd) != 0) step = Step::kFsync;
    auto cut = [&] {
      if (step == Step::kNone && length < end) {
        restorable = false;
        if (files.Ftruncate(fd, length) != 0) {
          changed = true;
          step = Step::kFtruncate;
        }
      }
    };
    if (c.cut_before_header) cut();
    if (step == Step::kNone && !put(c.header.data, c.header.size, 0)) {
      outcome.failed_part = Part::kHeader;
      step = Step::kWrite;
    }
    // Otherwise shortened only once the true count is written: what is cut
    // off is then no book's only copy, whatever a failing cut leaves there
    // (btrfs, out of room, zeroes the rest of the last block).
    if (!c.cut_before_header) cut();
    if (step == Step::kNone && files.Fsync(fd) != 0) step = Step::kFsync;
  }
  if (step != Step::kNone) {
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
    outcome.failure = {target, Step::kClose, errno};
    outcome.result = Replaced::kNotDurable;
    return outcome;
  }
  outcome.result = Replaced::kDone;
  return outcome;
}

}  // namespace folioset
