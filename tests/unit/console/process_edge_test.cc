#include "console/process_edge.h"

#include <gtest/gtest.h>

namespace folioset {
namespace {

// The menu's words for the data file, byte for byte, typos and all: scripts
// match them.
TEST(StatusMessage, IsTheProgramsOwnWords) {
  EXPECT_STREQ(StatusMessage(FileStatus::kSaved), "Succes writing FOLIOSET data.\n\n");
  EXPECT_STREQ(StatusMessage(FileStatus::kLoaded), "Success reading FOLIOSET data.\n\n");
  EXPECT_STREQ(StatusMessage(FileStatus::kNotOnDisk), "FOLIOSET file not on disk.\n\n");
  EXPECT_STREQ(StatusMessage(FileStatus::kNotDurable), "Error writing FOLIOSET data.\n\n");
}

}  // namespace
}  // namespace folioset
