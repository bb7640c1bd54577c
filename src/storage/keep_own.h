// Keeping a run's own books where a save of them failed: in a file of their
// own beside a target, made as a save makes its new file, so that a full
// disk or a directory that refuses the save loses no book typed.
#pragma once

#include <string>
#include <vector>

#include "books/book_table.h"
#include "storage/file_ops.h"
#include "storage/replace_file.h"

namespace folioset {

// The books of `table`, as the data file holds them, kept in a new file
// named TARGET.mine- and sixteen hex digits nobody can foresee, beside the
// first of `targets` whose directory takes it: made as a save makes its new
// file (MakeBeside) and left 0600, as it may hold the books of a file only
// some could read. A target's directory that is missing is made first,
// readable by its maker alone, where its parent is there. True with `kept`
// set to its name; false with `why` holding, for each target in turn, the
// step that failed there, and nothing left behind.
bool KeepBooksAside(const BookTable& table, FileOps& files, const std::vector<std::string>& targets,
                    std::string& kept, std::vector<StepFailure>& why);

}  // namespace folioset
