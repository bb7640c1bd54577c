// Replacing the whole content of a file so that a failure or a crash leaves
// the old content or the new one, never a mixture, and the file keeps whose
// it is, its permission bits and its extended attributes (ACL included).
// Knows nothing of what the content means.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "storage/file_ops.h"

namespace folioset {

// A run of bytes of the new content.
struct Piece {
  const void* data;
  std::size_t size;
};

// The new content: a header, then records of `record_bytes` each. Where the
// file is written in place, `refused_header` (as long as `header`) stands in
// the header's place while the records change, so that a save cut short
// there leaves a file its readers refuse, never one that passes for a
// content nobody saved.
struct Content {
  Piece header;
  Piece records;
  std::size_t record_bytes;
  Piece refused_header;
};

enum class Replaced {
  kDone,
  // The file may not be changed (not a regular file, not writable), or no
  // file for the new content could be made: nothing changed.
  kRefused,
  // A step failed before the new content was in place. Where the file is
  // replaced by a rename, the old content is left whole; in place, see torn.
  kFailed,
  // The new content is in place, but closing it or syncing its directory
  // failed, so the system has not confirmed that it would survive a crash.
  kNotDurable,
};

// Another program's version of the file, found by a save where the run had
// last read or written another one (or none).
struct Conflict {
  bool found = false;
  bool appeared = false;  // the run had found no file there
  std::string kept;       // the name that version is kept under; empty if it could not be
  std::string why;        // for an empty `kept`: "FILE: STEP: what the system says"
};

struct ReplaceOutcome {
  Replaced result = Replaced::kDone;
  // For kFailed: 0 where the header (or room for the content) failed, 1
  // where the records or a later step did.
  std::size_t failed_piece = 0;
  // The file was written in place, as no rename can replace it.
  bool in_place = false;
  // In place, a failure came after the old content had begun to change and
  // could not be put back: the file may be torn.
  bool torn = false;
  Conflict conflict;
};

// Gives the file open as `new_fd` exactly the extended attributes (ACL
// included) of the one open as `old_fd`: the old one's copied over, and those
// the new one received from its directory (a default ACL) and the old one
// lacks removed. An attribute that only privilege may set is kept where
// allowed; losing an ACL or a user.* attribute fails. A file system without
// attributes has none to keep. Call it before setting the mode: with an ACL,
// the mode's group bits are its mask, and the old mode then matches it. Sets
// `file` (which of the two) and `step` on a failure, with errno.
bool CopyAttributes(FileOps& files, int old_fd, const std::string& old_name, int new_fd,
                    const std::string& new_name, std::string& file, std::string& step);

// Follows symbolic links from `path` to the file a plain open would reach,
// the one a save replaces. `exists` tells whether something is there, and
// `st` then describes it. Gives up after as many hops as the kernel allows.
// Returns false, with errno and `step` set, if a link cannot be read.
bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step);

// A new file beside another one (its target), made with mode 0600 so that
// nobody else can open it before it has its final owner and mode, and
// without a name until it is complete where the file system allows, so that
// a crash before then leaves nothing behind. The save's new content and the
// repair's copy of a damaged file are made so:
//   CreateNewFile, the bytes written, KeepIdentity (or a mode of its own),
//   fsync, NameNewFile (the name comes last), then the directory synced.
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

// Keeps the file open as `fd` (which `st` describes) beside `path` under the
// first free name of `path` followed by suffix(0), suffix(1), ..., never
// overwriting anything, whole and synced with its directory: by a second
// name for the same file (a hard link) where `link` allows it and the
// system does, else by a copy of its first `size` bytes, the holes of a
// sparse file left holes, made as a save makes its new file (0600 and
// unnamed until whole, then the file's attributes, owner where allowed and
// mode). A link is only right where the file will then be replaced by a
// rename; one written in place would change the link with it. True with
// `kept` set; false with `why` ("FILE: STEP: what the system says") set and
// nothing left behind.
bool KeepBeside(FileOps& files, int fd, const std::string& path, const struct stat& st,
                std::int64_t size, std::string (*suffix)(int), bool link, std::string& kept,
                std::string& why);

// Replaces the content of the file at `path` (or, if it is a symbolic link,
// the file it leads to) with `content`. Only a regular file or a missing one
// is replaced, and only if the user could have opened it for writing.
//
// The new content goes to a file beside it, made with mode 0600 (unnamed
// where the file system allows), which gets the old file's extended
// attributes, owner and permission bits once the content is written (a new
// file: the usual mode less the umask); it is then synced, named and renamed
// over the old one, and the directory synced.
//
// Where it is known before anything is written that no rename can replace
// the file (it is mounted apart from its directory, it is another user's
// file in a sticky directory, the directory may not be written by this
// user), or where making the new file or the rename is refused all the
// same, the file is written in place: room made first without changing its
// length, then `refused_header`, synced; then the records that lie past the
// old end, in order, so the file grows without holes; then the rest, from
// the last to the first, synced; and last the true header, synced. A
// failure before any old record changed puts the old content back.
//
// Where `identity` is given, it is the version of the file the run last
// read or wrote (or that it found none). Right before the rename (in place:
// before the first write), the file is checked against it; another version
// found there is first kept beside it, as `path`.conflict or the first free
// `path`.conflict.N: by a hard link where the save renames, by a synced copy
// where it writes in place. The outcome's conflict says what was kept. On
// success, `identity` becomes the version just written.
//
// `reason`, where given, is set to one line without the program's name: for
// a failure the file, the step and the system's reason
// ("FOLIOSET.dat.tmp4711-0: write: No space left on device"); after a save
// in place, a note saying so and why; otherwise empty.
ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  std::string* reason, FileIdentity* identity = nullptr);

}  // namespace folioset
