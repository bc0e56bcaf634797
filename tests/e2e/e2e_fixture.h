// The end-to-end suites' fixture: the built watchdog, run on a copy of the test target in a
// scratch folder, on Linux and on Windows alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/processes.h"

class Watchdog : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;
  std::string Target = CopyExecutable(TargetProgram(), Dir / UniqueProgramName("target"));
  SystemPid WatchdogPid = 0;

  void TearDown() override {
    Step("ending what the case started");
    Guard.EndAll();
    EXPECT_EQ(ReadFile(Dir / "watchdog.out"), "") << "the watchdog and its targets print nothing";
  }

  // Its output goes to Output, by default a file that must stay empty.
  SystemPid Start(const std::vector<std::string>& Arguments, const std::string& Directory = "",
                  const std::string& Output = "") {
    std::vector<std::string> Argv = {WatchdogProgram()};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    WatchdogPid = Guard.Start(Argv, Output.empty() ? Dir / "watchdog.out" : Output, Directory);
    return WatchdogPid;
  }

  std::vector<TargetStart> Starts() const { return ReadStarts(Target); }

  SystemPid RunCopy() {
    const std::size_t Before = Starts().size();
    const SystemPid Copy = Guard.Start({Target});
    if (AwaitLoggedStart(Target, Before + 1) == 0) throw std::runtime_error("the copy never started");
    return Copy;
  }

  // The watchdog holds Process, and only it, open to wait on.
  bool WaitsOn(SystemPid Process) const {
    Step("awaiting the watchdog's wait on process " + std::to_string(Process));
    return WaitUntil([&] { return WaitedOnBy(WatchdogPid) == std::set<SystemPid>{Process}; });
  }

  // Waits for the Count-th start and for the watchdog to be waiting on it. A start that never
  // came ends the test here: what follows would end or read a start that is not there.
  SystemPid AwaitStartWaitedOn(std::size_t Count) {
    const auto Started = static_cast<SystemPid>(AwaitLoggedStart(Target, Count));
    if (Started == 0) throw std::runtime_error("start " + std::to_string(Count) + " never came");
    EXPECT_TRUE(WaitsOn(Started)) << "start " << Count << ": the watchdog does not hold that program, and it alone, "
                                  << "open to wait on; it holds " << testing::PrintToString(WaitedOnBy(WatchdogPid))
                                  << " (a handle kept after a copy ended shows here)";
    return Started;
  }

  // The longest gap between two starts when the test itself starts the program again each time
  // it has ended, seen as the watchdog's gaps are: what a relaunch costs on this machine, now.
  std::chrono::steady_clock::duration LongestOwnRelaunchGap(int Relaunches) {
    std::chrono::steady_clock::duration Longest{};
    std::chrono::steady_clock::time_point Last;
    for (int Run = 0; Run <= Relaunches; ++Run) {
      const std::size_t Before = Starts().size();
      const SystemPid Copy = Guard.Start({Target});
      if (AwaitLoggedStart(Target, Before + 1) == 0) throw std::runtime_error("the test's own start never came");
      const auto At = std::chrono::steady_clock::now();
      if (Run > 0) Longest = std::max(Longest, At - Last);
      Last = At;
      if (!WaitUntil([&] { return Guard.ExitStatus(Copy) != -1; }))
        throw std::runtime_error("a program that ends at once did not");
    }
    return Longest;
  }

  // Nothing more is started while the watchdog has had ample time to look.
  void ExpectNoStartBeyond(std::size_t Count) const {
    using namespace std::chrono_literals;
    EXPECT_TRUE(HoldsFor([&] { return Starts().size() == Count; }, 2s)) << Starts().size();
  }
};
