// Books that are the same book: equal in every field but the number, which
// is only a book's place in its list. Two versions of one list, or a list
// and a CSV made from it, are merged by this without a book doubled or lost.
#pragma once

#include "books/book_table.h"

namespace folioset {

// What AddLacking did.
struct Merged {
  int added = 0;    // books the list lacked, now at its end
  int skipped = 0;  // books it held already
  int lacking = 0;  // books it lacked, whether or not they fit
};

// Adds to `table` the books of `incoming` (`n` of them) it lacks: of books
// that are the same book, as many as `incoming` holds beyond those `table`
// holds already. Adds nothing where they would not all fit (added is then 0
// and lacking above the room). `incoming` must not lie in `table`'s free
// slots.
Merged AddLacking(const Book* incoming, int n, BookTable& table);

// How many of `incoming` (`n` books) `held` (`count` books) holds already,
// counted as AddLacking skips them: a book `held` has twice covers two.
int CountHeld(const Book* held, int count, const Book* incoming, int n);

}  // namespace folioset
