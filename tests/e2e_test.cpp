// The real watchdog binary against real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support_posix.h"

namespace {

using namespace std::chrono_literals;

class Watchdog : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;
  std::string Target = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  pid_t Pid = 0;

  void TearDown() override {
    Guard.EndAll();
    EXPECT_EQ(ReadFile(Dir / "watchdog.out"), "") << "the watchdog and its targets print nothing";
  }

  pid_t Start(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Argv = {WATCHDOG_PROGRAM};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    // Its own group, so that what it launched dies with it at the end of the test.
    Pid = Guard.Spawn(Argv, Dir / "watchdog.out", true);
    return Pid;
  }

  std::vector<TargetStart> Starts() const { return ReadStarts(Target); }

  pid_t RunCopy() {
    const std::size_t Before = Starts().size();
    const pid_t Copy = Guard.Spawn({Target});
    EXPECT_TRUE(WaitUntil([&] { return Starts().size() == Before + 1; }));
    return Copy;
  }

  bool WaitsOn(pid_t Process) const {
    return WaitUntil([&] { return PidFdsHeldBy(Pid) == std::set<pid_t>{Process}; });
  }

  // Waits for the n-th start and for the watchdog to be waiting on it.
  pid_t AwaitStart(std::size_t Count) {
    EXPECT_TRUE(WaitUntil([&] { return Starts().size() >= Count; })) << "start " << Count;
    if (Starts().size() < Count) return 0;
    const pid_t Started = Starts()[Count - 1].Pid;
    EXPECT_TRUE(WaitsOn(Started));
    return Started;
  }
};

TEST_F(Watchdog, NoArgumentExitsZeroAndPrintsNothing) {
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{}, {""}, {"", ""}}) {
    const pid_t Run = Start(Arguments);
    int Status = -1;
    ASSERT_TRUE(WaitUntil([&] { return (Status = ExitStatusIfEnded(Run)) != -1; }));
    EXPECT_EQ(Status, 0) << Arguments.size() << " empty arguments";
  }
}

TEST_F(Watchdog, AdoptsRunningCopyAndLaunchesOnlyAfterItEnds) {
  const pid_t Copy = RunCopy();
  Start({Target});
  ASSERT_TRUE(WaitsOn(Copy));
  EXPECT_EQ(Starts().size(), 1u) << "nothing launched while the copy runs";
  kill(Copy, SIGKILL);
  const pid_t Launched = AwaitStart(2);
  EXPECT_NE(Launched, Copy);
}

class Relaunch : public Watchdog, public testing::WithParamInterface<int> {};

TEST_P(Relaunch, TargetThatEndsIsStartedAgain) {
  Start({Target});
  pid_t Running = AwaitStart(1);
  for (std::size_t Count = 2; Count <= 4; ++Count) {
    kill(Running, GetParam());
    Running = AwaitStart(Count);
  }
  EXPECT_EQ(Starts().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Ends, Relaunch, testing::Values(SIGUSR1, SIGKILL, SIGSEGV),
                         [](const auto& Info) {
                           return Info.param == SIGUSR1 ? "Normally" : Info.param == SIGKILL ? "Killed" : "Crashed";
                         });

TEST_F(Watchdog, TargetEndingAtOnceIsRelaunchedBackToBack) {
  WriteFile(Target + ".quick", "");
  Start({Target});
  // Only back-to-back relaunches reach this count before the deadline; a pause each would not.
  EXPECT_TRUE(WaitUntil([&] { return Starts().size() >= 100; }, 60s)) << Starts().size();
}

TEST_F(Watchdog, SeveralCopiesWaitedOnInTurnAndOneLaunchedWhenNoneIsLeft) {
  std::vector<pid_t> Copies = {RunCopy(), RunCopy(), RunCopy()};
  std::sort(Copies.begin(), Copies.end());
  Start({Target});
  for (pid_t Copy : Copies) {
    ASSERT_TRUE(WaitsOn(Copy)) << Copy;
    EXPECT_EQ(Starts().size(), 3u);
    kill(Copy, SIGKILL);
  }
  AwaitStart(4);
}

TEST_F(Watchdog, PathWithSpacesStartsThatFileAndNeverAPrefix) {
  Target = CopyExecutable(TARGET_PROGRAM, Dir / "my app/target");
  const std::string Decoy = CopyExecutable(TARGET_PROGRAM, Dir / "my");
  Start({Target});
  const pid_t First = AwaitStart(1);
  kill(First, SIGKILL);
  AwaitStart(2);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

TEST_F(Watchdog, WholeCommandLineAsOneArgumentStartsWithItsArguments) {
  Start({Target + " -x  y"});
  const pid_t First = AwaitStart(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{"-x", "y"}));
  // The search key holds the arguments, so the copy is not recognised: it is relaunched.
  kill(First, SIGKILL);
  AwaitStart(2);
  EXPECT_EQ(Starts()[1].Arguments, (std::vector<std::string>{"-x", "y"}));
}

TEST_F(Watchdog, MissingTargetIsRetriedAfterThePause) {
  const std::string Missing = Dir / "later";
  Target = Missing;
  Start({Missing});
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(Pid); }));
  const auto Placed = std::chrono::steady_clock::now();
  CopyExecutable(TARGET_PROGRAM, Missing);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, 60s));
  // The pause had begun before the file was there, so the launch waits for its end.
  EXPECT_GE(std::chrono::steady_clock::now() - Placed, 5s);
  AwaitStart(1);
}

TEST_F(Watchdog, NeverWaitsOnItself) {
  const std::string Self = CopyExecutable(WATCHDOG_PROGRAM, Dir / "watchdog");
  Target = Self;
  Pid = Guard.Spawn({Self, Self}, Dir / "watchdog.out", true);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(Pid); }));
  EXPECT_TRUE(PidFdsHeldBy(Pid).empty());
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) + "/children"), "");
}

}  // namespace
