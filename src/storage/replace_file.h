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
// Where the rule of rename_rule.h says that no rename can replace the file,
// or where making the new file or the rename is refused all the same, the
// file is written in place (in_place.h gives the order of the writes). The
// outcome says so and why (`in_place`, `refusal`), and, for a failure there,
// whether the file may now be torn.
//
// Where `identity` is given, it is the version of the file the run last
// read or wrote (or that it found none), with the digest of its bytes where
// known. Right before the rename (in place: before the first write), and
// holding the lock of save_lock.h, the file is checked against it: where
// its bytes differ, another program's version is first kept beside it (see
// other_version.h), by a hard link where the save renames, by a synced copy
// where it writes in place, and the file checked once more right before the
// replacement. Where a version cannot be kept, it is not replaced: the save
// fails, and its own content is kept beside the file instead, under
// `path`.mine-XXXXXXXXXXXXXXXX. The outcome's conflict says what was kept.
// On success, `identity` becomes the version just written.
//
// For a result other than kDone, the outcome's `failure` names the file
// (the target, its directory or the new file beside it), the step and errno.
ReplaceOutcome ReplaceFileContent(FileOps& files, const char* path, const Content& content,
                                  FileIdentity* identity = nullptr);

}  // namespace folioset
