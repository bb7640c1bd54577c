// Files made beside another one, its target: a save's new content, another
// program's version kept before a save replaces it, this run's own content
// kept where that version cannot be, and a damaged file kept before its
// repair. One piece makes them all, in the one order that lets nobody else
// open such a file before it is whole and leaves nothing behind a crash:
// create (0600, and unnamed where the file system allows), write, give it
// the identity it keeps, sync, name, close, sync the directory. Their names
// follow from what they are for, and never run out. Used by storage alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "storage/file_ops.h"
#include "storage/replace_file.h"

namespace folioset {

// The directory of `path`: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// Makes new names and renames in directory `dir` durable. Two refusals are no
// failure: a directory that may be written but not read cannot be opened to
// sync, and some file systems cannot sync a directory at all (EINVAL); a name
// is then as durable as they make it. False, with errno set, otherwise.
bool SyncDirectory(FileOps& files, const std::string& dir);

// What a file beside the target is for, which gives its names.
enum class Beside {
  kTemporary,  // a save's new content: TARGET.tmp<pid>-<n>
  kConflict,   // another program's version: TARGET.conflict, else TARGET.conflict-<16 hex>
  kOwn,        // this run's content where that version is left: TARGET.mine-<16 hex>
  kDamaged,    // a damaged file before its repair: TARGET.damaged, else TARGET.damaged-<16 hex>
};

// A file beside the target as it is made.
struct BesideFile {
  explicit BesideFile(Beside k) : kind(k) {}
  Beside kind;
  int fd = -1;
  bool named = false;  // `name` exists in the directory and must be removed on failure
  std::string name;    // the name it has, or the first it may get
};

// What the new file holds: a content, or the first `size` bytes of the file
// open as `fd`, its holes left holes.
struct Source {
  const Content* content = nullptr;
  int fd = -1;
  off_t size = 0;
};

// The file whose identity the new one takes once it is whole: its extended
// attributes (ACL included; those the new file received from its directory
// and this one lacks are taken off), owner and group where the system
// allows (else only the group, else none), and permission bits.
struct Like {
  int fd;
  const std::string& name;
  const struct stat& st;
};

enum class Made {
  kDone,
  kNotCreated,  // no file could be made beside the target: nothing changed
  kFailed,      // a later step failed
};

// Makes `f` beside `target`, holding `source`, created with `mode`, given
// the identity of `like` where given. A temporary file then stays open and,
// where the file system allows, unnamed, for NameBesideFile right before
// its rename. On a failure `why` names the file, the step and errno, `part`
// (where given) says whether the content's header or the rest failed, and
// nothing is left behind but a temporary file's name, which its caller
// removes.
Made MakeBeside(FileOps& files, const std::string& target, const Source& source, mode_t mode,
                const Like* like, BesideFile& f, StepFailure& why, Part* part = nullptr);

// Names `f`, open and unnamed, with the first free name of its kind beside
// `target`; a named one keeps its own. False with errno set if none could
// be given.
bool NameBesideFile(FileOps& files, const std::string& target, BesideFile& f);

// Keeps the file open as `fd` (which `st` describes) beside `target` as
// `kind`, never overwriting anything: by a hard link where `link` allows it
// and the system does, else by a copy of its first `size` bytes, made with
// its identity. A link is only right where the file will then be replaced
// by a rename; one written in place would change the link with it. True
// with `kept` set; false with `why` set and nothing left behind.
bool KeepBeside(FileOps& files, int fd, const std::string& target, const struct stat& st,
                off_t size, Beside kind, bool link, std::string& kept, StepFailure& why);

}  // namespace folioset
