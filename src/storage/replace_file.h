// Replacing the whole content of a file so that a failure or a crash leaves
// the old content or the new one, never a mixture, and the file keeps whose
// it is, its permission bits and its extended attributes (ACL included).
// The content's shape (content.h) orders the writes of a save in place.
#pragma once

#include <string>

#include "storage/content.h"
#include "storage/file_identity.h"
#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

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
