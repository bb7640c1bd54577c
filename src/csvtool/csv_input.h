// folioset-csv's input: the whole CSV in memory, read through FileOps, so
// that a test can make any step fail.
#pragma once

#include <cstddef>
#include <string_view>

#include "storage/file_ops.h"

namespace folioset {

// More than any list of 5000 books takes, even with columns that are ignored;
// it keeps a stream that never ends from taking all memory.
inline constexpr std::size_t kMaxCsvInput = std::size_t{256} << 20;

// Why the input could not be read: the step that failed and its errno, or
// an input longer than kMaxCsvInput (step "read", error 0).
struct InputFailure {
  const char* step = nullptr;  // "open" or "read"; null when nothing failed
  int error = 0;               // the errno of that step
  bool too_long = false;       // more than kMaxCsvInput bytes

  bool failed() const { return step != nullptr; }
};

// The whole input, in memory. A stream's room grows where it is (mremap),
// so that its bytes are never held twice: memory stays near the input's
// size, and at most the cap, however long the stream.
class CsvInput {
 public:
  CsvInput() = default;
  ~CsvInput();
  CsvInput(const CsvInput&) = delete;
  CsvInput& operator=(const CsvInput&) = delete;

  std::string_view text() const { return {bytes_, size_}; }

  // Reads the whole of `path` (null or "-": standard input, which is left
  // open) through `files`. On a failure text() holds what was read so far,
  // which is no input to use. Throws bad_alloc when there is no memory for
  // the input, like every other allocation. With `regular_only`, a path that
  // is not a regular file is refused unread (step "not a regular file",
  // error 0), without waiting on a FIFO: a workbook is read from a file.
  InputFailure Read(FileOps& files, const char* path, bool regular_only = false);

 private:
  void Grow(std::size_t room);

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

}  // namespace folioset
