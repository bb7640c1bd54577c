// The save that writes a file in place, for a file no rename can replace.
// Used by storage alone.
#pragma once

#include <sys/types.h>

#include <string>

#include "storage/content.h"
#include "storage/file_identity.h"
#include "storage/file_ops.h"
#include "storage/replace_outcome.h"

namespace folioset {

// Writes `c` into the file open as `fd` (for reading too where allowed),
// whose length was `old_size`, and closes `fd`. The order of the writes:
// room made first without changing the length, then `refused_header`,
// synced; then the records that lie past the old end, in order, so the file
// grows without holes; then the rest, from the last to the first, synced;
// and last the true header, synced. A failure before any old record changed
// puts the old length and header back; after, the outcome says torn.
// The outcome's `failure` names the step that failed; `identity`, where
// given, becomes the version written. The caller sets why it went in place.
ReplaceOutcome WriteInPlace(FileOps& files, int fd, const std::string& target, off_t old_size,
                            const Content& c, FileIdentity* identity);

}  // namespace folioset
