// Writing to a file descriptor, and the one-line diagnostic. Every write to
// standard output or standard error, in every program, goes through here;
// nothing here knows of books, files or menus.
#pragma once

#include <cstddef>
#include <string_view>

namespace folioset {

// Writes all `size` bytes to `fd`, going on after interrupted and short
// writes, and waiting in poll while a non-blocking `fd` is full. Returns 0,
// or the errno of the write that failed (EIO for one that made no progress).
// Given `stop`, it gives up with EINTR instead of going on after an
// interrupted or short write once stop() is true: the run is to end, and a
// reader that has let the output fill up may never read again.
int WriteAll(int fd, const char* data, std::size_t size, bool (*stop)() = nullptr);

// Writes "PROGRAM: LINE" and a line break to standard error in one write, so
// that the line stays whole beside other writers. A failure is dropped:
// standard error is the last place left to tell.
void Diagnose(std::string_view program, std::string_view line);

}  // namespace folioset
