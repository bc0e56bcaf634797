// Many relaunches of a target that ends at once, with the watchdog's resources counted after
// the first 100 and after all. Alone on the machine: its listing, and so its memory, grows
// with the number of processes other tests run.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/support_posix.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#else
constexpr bool AddressSanitized = false;
#endif

TEST(Soak, RelaunchesLeaveNothingBehind) {
  // WATCHDOG_SOAK_RELAUNCHES sets the count, for the long soak; the test command runs 1,000.
  const char* Wanted = std::getenv("WATCHDOG_SOAK_RELAUNCHES");
  const std::size_t Relaunches = Wanted != nullptr ? std::strtoul(Wanted, nullptr, 10) : 1000;
  TempDir Dir;
  ProcessGuard Guard;
  const std::string Target = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  const std::string Quick = Target + ".quick";
  WriteFile(Quick, "");
  const pid_t Watchdog = Guard.Spawn({WATCHDOG_PROGRAM, Target}, Dir / "watchdog.out", true);
  // Counts starts up to Count, then lets the next copy run, so that the watchdog is measured
  // in the same state each time: waiting on that copy.
  const auto RunUpTo = [&](std::size_t Count) {
    AwaitLoggedStart(Target, Count, std::chrono::seconds(60 + Count / 50));
    std::filesystem::remove(Quick);
    pid_t Running = 0;
    EXPECT_TRUE(WaitUntil([&] {
      const auto Starts = ReadStarts(Target);
      Running = static_cast<pid_t>(Starts.back().Pid);
      return IsAlive(Running) && PidFdsHeldBy(Watchdog) == std::set<pid_t>{Running};
    }));
    return Running;
  };
  const pid_t Held = RunUpTo(100);
  const std::size_t Descriptors = DescriptorsHeldBy(Watchdog);
  const long Resident = ResidentKiB(Watchdog);
  WriteFile(Quick, "");
  kill(Held, SIGKILL);
  RunUpTo(Relaunches);
  if (!AddressSanitized) {  // its quarantine and its own descriptors come and go
    EXPECT_EQ(DescriptorsHeldBy(Watchdog), Descriptors);
    // Allocator and page noise, far below what one lost allocation per relaunch would add.
    EXPECT_LE(ResidentKiB(Watchdog), Resident + 64);
  }
  const std::string Children =
      ReadFile("/proc/" + std::to_string(Watchdog) + "/task/" + std::to_string(Watchdog) + "/children");
  std::istringstream Listed(Children);
  for (pid_t Child; Listed >> Child;) EXPECT_TRUE(IsAlive(Child)) << "zombie " << Child;
  const auto Starts = ReadStarts(Target);
  std::set<unsigned long> Distinct;
  for (const auto& Start : Starts) Distinct.insert(Start.Pid);
  EXPECT_EQ(Distinct.size(), Starts.size()) << "every start a new process";
  std::printf("soak: %zu relaunches; %zu descriptors and %ld KiB resident after 100, %zu and %ld KiB after all\n",
              Starts.size(), Descriptors, Resident, DescriptorsHeldBy(Watchdog), ResidentKiB(Watchdog));
  EXPECT_EQ(ReadFile(Dir / "watchdog.out"), "");
}

}  // namespace
