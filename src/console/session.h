// What every command works on: the table, the console and the data file,
// and what the run has learned on the way.
#pragma once

#include "books/book_table.h"
#include "console/input.h"
#include "console/output.h"
#include "storage/file_ops.h"
#include "storage/replace_file.h"

namespace folioset {

struct Session {
  BookTable& table;
  Input& in;
  Output& out;
  FileOps& files;
  const char* data_path;
  // A save had to go in place and the user has been told: the note holds for
  // the whole run, so it is said once.
  bool in_place_noted = false;
  // The version of the data file this run last read or wrote (or that it
  // found none): a save finds another program's by it.
  FileIdentity identity = {};
};

}  // namespace folioset
