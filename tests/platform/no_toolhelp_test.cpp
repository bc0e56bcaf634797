// A system without tool help: every lookup reports none, and kernel32 is looked for again
// at each use until it is found. Its own program, since a found kernel32 is kept for the run.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/standin/standin.h"
#include "process/uProcess.h"

TEST(WithoutToolHelp, LookupReportsNoneUntilKernel32IsFound) {
  const std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
  StandInHideKernel32(true);
  EXPECT_EQ(FindProcessByExeName(Self), 0u);
  EXPECT_EQ(FindProcessByExeName(Self), 0u);
  StandInHideKernel32(false);
  EXPECT_EQ(FindProcessByExeName(Self), GetCurrentProcessId());
}
