// The versions of a file a run has kept beside it, remembered by their bytes:
// a version found again (another user's link swapped back and forth, a
// program that saves the same list over and over) is kept once, not once a
// save. Used by the save alone (replace_file.cc).
#pragma once

#include <cstdint>
#include <string>

#include "storage/file_ops.h"

namespace folioset {

// Whether this run has kept a version of `size` bytes with `digest` beside
// `target`, still there under its name at that size; `name` is then that
// name, for the caller to see that it still holds those bytes.
bool KeptAlready(FileOps& files, const std::string& target, std::int64_t size, std::uint64_t digest,
                 std::string& name);

// Notes that the version of `size` bytes with `digest` is kept as `name`.
void NoteKept(const std::string& target, std::int64_t size, std::uint64_t digest,
              const std::string& name);

}  // namespace folioset
