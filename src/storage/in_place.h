// The save that writes a file in place, for a file no rename can replace.
// Entered from one place, ReplaceFileContent.
#pragma once

#include <sys/types.h>

#include <string>

#include "storage/file_ops.h"
#include "storage/replace_file.h"

namespace folioset {

// Writes `c` into the file open as `fd` (for reading too where allowed),
// whose length was `old_size`, and closes `fd`. The order of the writes:
// room made first without changing the length, then `refused_header`,
// synced; then the records that lie past the old end, in order, so the file
// grows without holes; then the records over old ones, each moved record's
// new place before its old one (the old records, where they can be read,
// tell where each came from; unchanged ones are not written), synced; then
// the true header, and only then the cut to the new length, synced. A kill
// at any write so leaves every book of the old content and the new one at
// least once, a book at most twice in neighbouring places, under a header
// the readers refuse until the records are whole.
// A failure before any old record changed puts the old length and header
// back; after, or where that fails, the outcome says torn, but only where a
// byte of the file may have changed.
// The outcome's `failure` names the step that failed; `identity`, where
// given, becomes the version written. The caller sets why it went in place.
ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, FileIdentity* identity);

}  // namespace folioset
