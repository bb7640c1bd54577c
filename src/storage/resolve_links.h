// The file a plain open of a path reaches, found without opening it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/file_ops.h"

namespace folioset {

// Follows symbolic links from `path` to the file a plain open would reach,
// the one a save replaces. `exists` tells whether something is there, and
// `st` then describes it. Gives up after as many hops as the kernel allows.
// Returns false, with errno and `step` set, if a link cannot be read, or,
// with errno 0, where it is another user's link in a shared directory
// (SharedDirectoryForbids), which the kernel would not follow either
// (fs.protected_symlinks): it does not see the links followed here.
bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step);

// Opens the data file at `path` for reading (as OpenRegular does, `st` and
// `step` as it sets them) only where a save would reach it: links followed
// as ResolveLinks follows them, so that another user's link in a shared
// directory, which a save refuses, is not read through either, whatever
// the kernel's fs.protected_symlinks says; the file reached is then opened
// without following a link put in its place since. A path with nothing there
// is opened as it is, as a plain open would.
int OpenDataForReading(FileOps& files, const char* path, struct stat& st, const char*& step);

// The step named where a link is not followed so.
inline constexpr char kOthersLinkStep[] =
    "another user's link in a sticky world-writable directory, not followed";

// The step named where a file is not written so.
inline constexpr char kOthersFileStep[] =
    "another user's file in a sticky world-writable directory";

// Whether `path` lies in a sticky directory that every user may write (/tmp)
// and `owner`, whose link or file it is, is neither this user nor the
// directory's owner: such a link is not followed, such a file not written
// by a save that must reach only its user's own files, as the kernel
// refuses them to a plain open (fs.protected_symlinks, fs.protected_regular).
bool SharedDirectoryForbids(FileOps& files, const std::string& path, uid_t owner);

}  // namespace folioset
