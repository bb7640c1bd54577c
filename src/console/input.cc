#include "console/input.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "books/utf8.h"
#include "console/end_signals.h"
#include "console/output.h"

namespace folioset {

Input::Input(int fd, Output* out) : fd_(fd), out_(out), buffer_(new char[kCapacity]) {
  if (out != nullptr && LineEditor::Wanted(fd, out->fd())) {
    editor_ = std::make_unique<LineEditor>(fd, out->fd());
    out->KeepLastLine();
  }
}

Input::Input(std::string_view text)
    : fd_(-1), out_(nullptr), buffer_(new char[text.size() + 1]), end_(text.size()) {
  // An empty view may have no data at all, and memcpy must not see that.
  if (!text.empty()) std::memcpy(buffer_, text.data(), text.size());
}

Input::~Input() { delete[] buffer_; }

bool Input::Fill() {
  if (ended_ || fd_ < 0) return false;
  if (out_ != nullptr) out_->Flush();
  for (;;) {
    const ssize_t got = ReadUnlessEnded(fd_, buffer_, kCapacity);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    // A hangup or SIGTERM ends the input here, as its end would: it is no
    // failure to read.
    if (EndRequested()) {
      ended_ = true;
      return false;
    }
    // A standard input left non-blocking by whoever started us has only run
    // dry for now (its writer is behind, and the rest of the script is still
    // to come): the read waits in poll for it.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // The end of input, or a read that fails (a directory, a closed
    // descriptor, a hung-up terminal): either ends the input for good, so
    // nothing loops on it, and what came before is handled as at the end.
    // A failure is kept, so that the program can say so and fail at exit.
    if (got < 0) error_ = errno;
    // A terminal that hung up gives nothing more, and its SIGHUP is on the way.
    if (NoteHangup(fd_)) error_ = 0;
    ended_ = true;
    return false;
  }
}

namespace {

// Stores `line` in `buf` of `size` bytes as ReadLine does: cut, where it is
// longer, before any UTF-8 character that would not fit whole.
std::size_t Store(std::string_view line, char* buf, std::size_t size) {
  std::size_t keep = line.size() < size - 1 ? line.size() : size - 1;
  std::memcpy(buf, line.data(), keep);
  if (keep < line.size()) keep = Utf8CutPoint(line, keep);
  buf[keep] = '\0';
  return keep;
}

}  // namespace

int Input::ReadEdited(char* buf, std::size_t size, const LineOffer& offer) {
  std::string line;
  int error = 0;
  switch (editor_->Read(*out_, offer, line, error)) {
    case LineEditor::Result::kLine:
      out_->LineEnded();
      typed_ = line.size();
      return static_cast<int>(Store(line, buf, size));
    case LineEditor::Result::kNoEditing:
      // A terminal that refuses the editor's mode is read as it comes (the
      // prompt is flushed before the read waits).
      editor_.reset();
      return ReadLine(buf, size, offer);
    case LineEditor::Result::kWriteFailed:
      // Ends the run, unless the input is to end anyway (a hangup, SIGTERM).
      out_->Fail(error);
      break;
    case LineEditor::Result::kEnded:
      error_ = error;
      break;
  }
  ended_ = true;
  buf[0] = '\0';
  return kEnded;
}

int Input::ReadLine(char* buf, std::size_t size, const LineOffer& offer) {
  typed_ = 0;
  // An interrupt stops the run where it is: what was read ahead is not
  // what the user meant to go on with.
  if (EndSignal() == SIGINT) {
    ended_ = true;
    begin_ = end_;
  }
  if (editor_ != nullptr && !ended_ && begin_ == end_) return ReadEdited(buf, size, offer);
  std::size_t stored = 0;
  bool any = false;
  bool cut = false;
  char first_left_out = '\0';
  for (;;) {
    if (begin_ == end_ && !Fill()) break;
    any = true;
    const char* start = buffer_ + begin_;
    const std::size_t avail = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t len = newline != nullptr ? static_cast<std::size_t>(newline - start) : avail;
    std::size_t keep = size - 1 - stored;
    if (keep > len) keep = len;
    std::memcpy(buf + stored, start, keep);
    stored += keep;
    typed_ += len;
    if (keep < len && !cut) {
      cut = true;
      first_left_out = start[keep];
    }
    if (newline != nullptr) {
      begin_ += len + 1;
      break;
    }
    begin_ = end_;
  }
  if (cut) {
    // The byte after the kept ones, in the terminator's place for now, shows
    // whether the cut would split a character; the line is cut before it then.
    buf[stored] = first_left_out;
    stored = Utf8CutPoint(std::string_view(buf, stored + 1), stored);
  }
  buf[stored] = '\0';
  return any ? static_cast<int>(stored) : kEnded;
}

std::int32_t ParseNumber(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

bool NumberAsTyped(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

std::int32_t ReadNumber(Input& in) {
  char line[kNumberLineSize];
  in.ReadLine(line, sizeof line);
  return ParseNumber(line);
}

}  // namespace folioset
