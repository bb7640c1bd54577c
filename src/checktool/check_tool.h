// The folioset-check command: reports what is wrong with a data file, one
// line a finding, and with --repair keeps a damaged file aside and saves its
// whole records in its place.
#pragma once

namespace folioset {

// Runs the command with its options, and returns the exit status: kExitOk
// the file is sound, missing or repaired, kExitFailure it is damaged,
// unreadable or was not repaired, kExitUsage a usage error.
int RunCheckTool(int argc, char** argv);

}  // namespace folioset
