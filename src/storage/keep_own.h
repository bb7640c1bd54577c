// Keeping a run's own books where a save of them failed: in a file of their
// own beside a target, made as a save makes its new file, so that a full
// disk or a directory that refuses the save loses no book typed.
#pragma once

#include <string>
#include <vector>

#include "books/book_table.h"
#include "storage/content.h"
#include "storage/explain.h"
#include "storage/file_ops.h"

namespace folioset {

// Writes `content` to a new file named `target`.mine- and sixteen hex digits
// nobody can foresee, beside `target`: mode 0600 (it may hold the books of a
// file only some could read), unnamed until whole where the file system
// allows, synced with its directory. True with `kept` set to its name; false
// with `why` (the step that failed) set and nothing left behind.
bool KeepOwnContent(FileOps& files, const std::string& target, const Content& content,
                    std::string& kept, StepFailure& why);

// The books of `table`, as the data file holds them, kept by KeepOwnContent
// beside the first of `targets` that takes them. A target's directory that is
// missing is made first, readable by its maker alone, where its parent is
// there. True with `kept` set; false with `why` holding, for each target in
// turn, the step that failed there.
bool KeepBooksAside(const BookTable& table, FileOps& files, const std::vector<std::string>& targets,
                    std::string& kept, std::vector<StepFailure>& why);

}  // namespace folioset
