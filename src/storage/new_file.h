// A new file beside another one (its target), made with mode 0600 so that
// nobody else can open it before it has its final owner and mode, and
// without a name until it is complete where the file system allows, so that
// a crash before then leaves nothing behind. The save's new content and a
// kept copy of a file are made so:
//   CreateNewFile, the bytes written, KeepIdentity (or a mode of its own),
//   fsync, NameNewFile (the name comes last), then the directory synced.
// Used by storage alone.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/file_ops.h"

namespace folioset {

struct NewFile {
  // The names it may get beside its target: suffix(0), suffix(1), ... the
  // first free one of at most `tries`.
  NewFile(std::string (*name_suffix)(int), int name_tries)
      : suffix(name_suffix), tries(name_tries) {}
  std::string (*suffix)(int);
  int tries;
  int fd = -1;
  bool named = false;  // `name` exists in the directory and must be removed on failure
  std::string name;    // the name it has, or will get when named (the first it may)
};

// Makes the new file in the directory of `target`: unnamed, or where the
// file system makes no unnamed files, under the first free name. Sets `step`
// (and `out.name`, to the directory for an unnamed file) with errno on a
// failure.
bool CreateNewFile(FileOps& files, const std::string& target, NewFile& out, std::string& step);

// Gives the new file `f` what the old one, open as `old_fd` and described by
// `old`, is: its extended attributes (CopyAttributes), its owner and group
// where the system allows (else only the group, else none), then its
// permission bits. Sets `file` and `step` with errno on a failure.
bool KeepIdentity(FileOps& files, int old_fd, const std::string& old_name, const struct stat& old,
                  NewFile& f, std::string& file, std::string& step);

// Names an unnamed new file with the first of its names that is free; a
// named one keeps its own. False with errno set if none could be given.
bool NameNewFile(FileOps& files, const std::string& target, NewFile& f);

}  // namespace folioset
