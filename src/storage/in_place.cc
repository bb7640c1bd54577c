#include "storage/in_place.h"

#include <errno.h>

#include <algorithm>
#include <string>

#include "storage/whole_io.h"

namespace folioset {
namespace {

// Where a record lies in the file.
off_t RecordAt(const Content& c, off_t k) {
  return static_cast<off_t>(c.header.size) + static_cast<off_t>(c.record_bytes) * k;
}

// Records written by one call: few calls, and a save cut short between two
// leaves whole records.
constexpr off_t kChunkRecords = 64;

}  // namespace

ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, FileIdentity* identity) {
  ReplaceOutcome outcome;
  outcome.result = Replaced::kFailed;
  const auto header = static_cast<off_t>(c.header.size);
  const auto records = static_cast<off_t>(c.records.size / c.record_bytes);
  const off_t length = header + static_cast<off_t>(c.records.size);
  const auto* bytes = static_cast<const char*>(c.records.data);
  auto write_records = [&](off_t from, off_t to) {
    return WriteFullAt(files, fd, bytes + (RecordAt(c, from) - header),
                       static_cast<std::size_t>(RecordAt(c, to) - RecordAt(c, from)),
                       RecordAt(c, from));
  };

  // The old header, to put back if the save fails before an old record
  // changed. Where it cannot be read, the file cannot be put back.
  std::string old_header(static_cast<std::size_t>(std::min(header, old_size)), '\0');
  ssize_t got;
  do got = files.Pread(fd, old_header.data(), old_header.size(), 0);
  while (got < 0 && errno == EINTR);
  bool restorable = got == static_cast<ssize_t>(old_header.size());

  const char* step = nullptr;
  bool changed = false;
  // Old records that stay within the new length: rewritten from the last to
  // the first. The new ones past them are written first, in order.
  const off_t kept_size = std::min(old_size, length);
  const off_t overlap =
      kept_size <= header
          ? 0
          : std::min(records, (kept_size - header) / static_cast<off_t>(c.record_bytes));
  if (files.Allocate(fd, length) != 0 && errno != EOPNOTSUPP) {
    step = "fallocate";
  } else {
    // From the first write on, the file is no longer the old one.
    changed = true;
    if (!WriteFullAt(files, fd, c.refused_header.data, c.refused_header.size, 0)) {
      step = "write";
    } else if (files.Fsync(fd) != 0) {
      step = "fsync";
    }
  }
  if (step == nullptr) {
    outcome.failed_piece = 1;
    if (length < old_size) {
      restorable = false;
      if (files.Ftruncate(fd, length) != 0) step = "ftruncate";
    }
    // Past the old end, the file grows record by record, never with a gap
    // that reads as zeros; without fallocate, this is what makes the room,
    // and a full disk here still leaves the old records as they were.
    for (off_t k = overlap; step == nullptr && k < records; k += kChunkRecords) {
      if (!write_records(k, std::min(records, k + kChunkRecords))) step = "write";
    }
    // From the last to the first: a save cut short holds new records after
    // old ones, where a delete has moved each book one place down, so no
    // book is there twice.
    for (off_t k = overlap; step == nullptr && k > 0; k -= kChunkRecords) {
      restorable = false;
      if (!write_records(std::max<off_t>(0, k - kChunkRecords), k)) step = "write";
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
    if (step == nullptr && !WriteFullAt(files, fd, c.header.data, c.header.size, 0)) {
      outcome.failed_piece = 0;
      step = "write";
    }
    if (step == nullptr && files.Fsync(fd) != 0) step = "fsync";
  }
  if (step != nullptr) {
    const int error = errno;
    // Nothing of the old records changed yet: the old length and header go
    // back, leaving the file as it was.
    if (changed && restorable && files.Ftruncate(fd, old_size) == 0 &&
        WriteFullAt(files, fd, old_header.data(), old_header.size(), 0) && files.Fsync(fd) == 0) {
      changed = false;
    }
    files.Close(fd);
    outcome.failure = {target, step, error};
    outcome.torn = changed;
    return outcome;
  }
  outcome.failed_piece = 0;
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
