#include "console/process_edge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "console/end_signals.h"
#include "faulty_files.h"
#include "temp_dir.h"
#include "test_books.h"

namespace folioset {
namespace {

// No timing can put a signal inside a save on a local disk for sure, so the
// save's file operations send it themselves: a file system whose steps a
// caught signal cuts short, as FUSE and network file systems do. SIGTERM
// comes in the middle of the save, at its sync, and the sync fails with
// EINTR if the signal got through.
TEST(EndSignals, ASigtermDuringASaveWaitsForItThenEndsTheRun) {
  testing::TempDir dir;
  const std::string path = dir.File("FOLIOSET.dat");
  auto table = testing::NewTable();
  testing::AddNumbered(*table, 2);
  auto run = [&] {
    CatchEndSignals();
    Output out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Input in(std::string_view{});
    testing::FaultyFiles files;
    files.Before("fsync", [] {
      ::kill(::getpid(), SIGTERM);
      return EndRequested() ? EINTR : 0;
    });
    Session s{*table, in, out, files, path.c_str()};
    SaveOrExit(s);
    // Saved, and the signal came once the save was done.
    if (!EndRequested()) ::_exit(3);
    Exit(s, 0);
  };
  EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGTERM), "^$");
  auto loaded = testing::NewTable();
  EXPECT_EQ(LoadBooks(*loaded, PosixFileOps(), path.c_str()), FileStatus::kLoaded);
  EXPECT_EQ(loaded->Count(), 2);
}

}  // namespace
}  // namespace folioset
