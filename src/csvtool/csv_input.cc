#include "csvtool/csv_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/prefault.h"
#include "books/book_table.h"
#include "storage/whole_io.h"
#include "words/step_words.h"

namespace folioset {

CsvInput::~CsvInput() {
  if (bytes_ != nullptr) ::munmap(bytes_, room_);
}

// Room for `room` bytes in all, those read kept.
void CsvInput::Grow(std::size_t room) {
  void* p = bytes_ == nullptr
                ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(bytes_, room_, room, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<char*>(p);
  room_ = room;
}

InputFailure CsvInput::Read(FileOps& files, const char* path, bool regular_only) {
  int fd = 0;
  if (path != nullptr && std::strcmp(path, "-") != 0) {
    if (regular_only) {
      struct stat st;
      Step step = Step::kNone;
      fd = OpenRegular(files, path, O_RDONLY, st, step);
      if (fd < 0) return {StepWords(step), errno};
    } else {
      fd = files.Open(path, O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0) return {"open", errno};
    }
  }
  // A file's size is known, so it is read into room of that size plus one
  // byte, which sees the end; a stream's room doubles as it fills, and its
  // pages are mapped a step ahead of the reads, not all at once.
  struct stat st;
  std::size_t room = 64 << 10;
  std::size_t step = std::size_t{1} << 20;
  if (files.Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    room = std::min(static_cast<std::size_t>(st.st_size), kMaxCsvInput) + 1;
    step = room;
  }
  InputFailure failure;
  try {
    Grow(room);
    std::size_t mapped = 0;  // pages before this are mapped
    for (;;) {
      if (size_ == room_) {
        if (room_ > kMaxCsvInput) {
          failure = {"read", 0, true};
          break;
        }
        Grow(std::min(room_ * 2, kMaxCsvInput + 1));
      }
      const std::size_t want = std::min(room_ - size_, step);
      if (size_ + want > mapped) {
        const std::size_t from = std::max(mapped, size_);
        PrefaultPages(bytes_ + from, size_ + want - from);
        mapped = size_ + want;
      }
      const ssize_t got = files.Read(fd, bytes_ + size_, want);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = {"read", errno};
        break;
      }
      if (got == 0) break;
      size_ += static_cast<std::size_t>(got);
    }
  } catch (...) {
    if (fd != 0) files.Close(fd);
    throw;
  }
  if (fd != 0) files.Close(fd);
  return failure;
}

}  // namespace folioset
