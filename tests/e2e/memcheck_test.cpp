// The real program under valgrind's memcheck: launches and relaunches, then ended from
// outside as it always is. Built without the static runtime, which valgrind can't see into.
// Valgrind knows no pidfds, so the program can wait only for its own children here: adoption
// is left to the other tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/support_posix.h"

TEST(Memcheck, LaunchesAndRelaunchesAreClean) {
  TempDir Dir;
  ProcessGuard Guard;
  const std::string Target = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  const std::string Log = Dir / "memcheck.log";
  // Under valgrind each start is slow.
  const auto Started = [&](std::size_t Count) {
    return static_cast<pid_t>(AwaitLoggedStart(Target, Count, std::chrono::seconds(120)));
  };
  const pid_t Valgrind =
      Guard.Spawn({"/usr/bin/valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                   "--log-file=" + Log, WATCHDOG_DYNAMIC_PROGRAM, Target},
                  Dir / "watchdog.out", true);
  for (std::size_t Count = 1; Count <= 3; ++Count) kill(Started(Count), SIGKILL);
  Started(4);
  kill(Valgrind, SIGTERM);
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Valgrind)) != -1; }, std::chrono::seconds(120)));
  const std::string Report = ReadFile(Log);
  EXPECT_NE(Report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << Report;
  EXPECT_NE(Report.find("definitely lost: 0 bytes"), std::string::npos) << Report;
  EXPECT_EQ(ReadFile(Dir / "watchdog.out"), "");
}
