// The commands of the main menu that work on the books, each run to its end.
#pragma once

#include "books/book.h"
#include "console/output.h"
#include "console/session.h"

namespace folioset {

void EnterBooks(Session& s);
void EditBook(Session& s);
void SearchBooks(Session& s);
void DeleteBook(Session& s);
void ShowBooks(Session& s);

// The eight-line block that shows one book.
void ShowBook(Output& out, const Book& book);

}  // namespace folioset
