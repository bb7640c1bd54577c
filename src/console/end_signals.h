// A hangup (SIGHUP: the terminal closed, the connection dropped) or SIGTERM
// (a shutdown, a kill) is no choice of the user's to throw away what was
// typed. While the program waits for input, either ends the input instead:
// what was typed is completed and saved as at the end of input, and then
// the program ends by that same signal, so that whoever sent it sees it so,
// even where standard output has lost its reader meanwhile. A save under way
// is finished first.
//
// An interrupt (SIGINT, Ctrl-C) is the user's own choice to stop, but not to
// lose what was already typed whole: it ends the input the same way, at once
// (lines read ahead are dropped), and the command under way keeps only what
// was complete (the whole books of an Enter; an edit is dropped), saves that
// as the end of input would, and the run ends by SIGINT.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace folioset {

// Catches SIGHUP, SIGTERM and SIGINT where they are at their default action (one the
// program was started to ignore stays ignored), so that they only note that
// the input is to end; without SA_RESTART, so that a wait for output returns.
void CatchEndSignals();

// The signal that has ended the input, or 0.
int EndSignal();
inline bool EndRequested() { return EndSignal() != 0; }

// Once the input has ended by a hangup or SIGTERM, the rest of the run only
// saves what was typed and ends by that signal: an output whose reader has
// gone meanwhile (the window closed with the terminal, a pipe's reader
// stopped by the same shutdown) must not end it first by SIGPIPE. Its write
// then fails with EPIPE, and what it held is dropped. Safe in a signal
// handler; done when the signal is noted, and again at the end, as the quit
// key puts SIGPIPE's action back after its wait.
void IgnoreLostReader();

// For a read of `fd` that gave nothing or failed: a terminal that has hung up
// counts as its hangup, whose SIGHUP may still be on its way (the shell
// sends it to its jobs only after it got its own), where SIGHUP is caught.
// Returns whether it did.
bool NoteHangup(int fd);

// read(2), except that once the input is to end it returns -1 with EINTR,
// and that a hangup or SIGTERM that comes while it waits is never missed,
// even one that comes just before the wait begins. `also`, where given, names
// signals the caller holds while it looks at flags of its own: the wait lets
// them through with the others, so none of them waits for the next byte.
ssize_t ReadUnlessEnded(int fd, void* buf, std::size_t size, const sigset_t* also = nullptr);

// Ends the process by `sig`, as its default action does.
[[noreturn]] void EndBySignal(int sig);

// Puts `sig` back to its default action and lets it act, unblocked. Safe in
// a signal handler. Returns only where that action is a stop, once the
// process is continued.
void RaiseWithDefaultAction(int sig);

}  // namespace folioset
