// The real watchdog binary against real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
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

  pid_t Start(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment = {},
              const std::string& Directory = "") {
    std::vector<std::string> Argv = {WATCHDOG_PROGRAM};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    // Its own group, so that what it launched dies with it at the end of the test.
    Pid = Guard.Spawn(Argv, Dir / "watchdog.out", true, Environment, Directory);
    return Pid;
  }

  std::vector<TargetStart> Starts() const { return ReadStarts(Target); }

  pid_t RunCopy() {
    const std::size_t Before = Starts().size();
    const pid_t Copy = Guard.Spawn({Target});
    ::AwaitStart(Target, Before + 1);
    return Copy;
  }

  bool WaitsOn(pid_t Process) const {
    return WaitUntil([&] { return PidFdsHeldBy(Pid) == std::set<pid_t>{Process}; });
  }

  // Waits for the n-th start and for the watchdog to be waiting on it.
  pid_t AwaitStart(std::size_t Count) {
    const auto Started = static_cast<pid_t>(::AwaitStart(Target, Count));
    if (Started != 0) {
      EXPECT_TRUE(WaitsOn(Started));
    }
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

TEST_F(Watchdog, StartedTargetGetsOurInheritableDescriptorsEnvironmentAndDirectory) {
  const std::string Work = Dir / "work";
  std::filesystem::create_directory(Work);
  Start({Target}, {"TARGET_MARK=passed on"}, Work);
  AwaitStart(1);
  const TargetStart Started = Starts()[0];
  std::set<int> Expected = InheritableDescriptors();
  Expected.insert({0, 1, 2});
  EXPECT_EQ(DescriptorSet(Started.Given), Expected) << "nothing of the watchdog's own";
  EXPECT_EQ(Started.Mark, "passed on");
  EXPECT_EQ(Started.Directory, Work);
}

TEST_F(Watchdog, DaemonizingTargetChildIsAdoptedAndNoSecondCopyStarts) {
  WriteFile(Target + ".daemon", "");
  Start({Target});
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  const pid_t Child = Starts()[1].Pid;
  ASSERT_TRUE(WaitsOn(Child));
  EXPECT_EQ(Starts().size(), 2u);
  kill(Child, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Starts().size() == 4; }));
  AwaitStart(4);
}

TEST_F(Watchdog, DeletedTargetStaysAdoptedAndIsRelaunchedOnceRestored) {
  const pid_t First = AwaitStart((Start({Target}), 1));
  ASSERT_EQ(unlink(Target.c_str()), 0);
  kill(First, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(Pid); }));
  EXPECT_EQ(Starts().size(), 1u);
  CopyExecutable(TARGET_PROGRAM, Target);
  AwaitStart(2);
}

TEST_F(Watchdog, ReplacedTargetStillRunningIsAdoptedAndTheNewVersionFollows) {
  const pid_t Old = RunCopy();
  CopyExecutable(TARGET_PROGRAM, Target + ".new");
  ASSERT_EQ(rename((Target + ".new").c_str(), Target.c_str()), 0);
  Start({Target});
  ASSERT_TRUE(WaitsOn(Old));
  EXPECT_EQ(Starts().size(), 1u);
  kill(Old, SIGKILL);
  const pid_t New = AwaitStart(2);
  struct stat Running, OnDisk;
  ASSERT_EQ(stat(("/proc/" + std::to_string(New) + "/exe").c_str(), &Running), 0);
  ASSERT_EQ(stat(Target.c_str(), &OnDisk), 0);
  EXPECT_EQ(Running.st_ino, OnDisk.st_ino);
}

TEST_F(Watchdog, ZombieWithTheTargetPathIsNotAdopted) {
  // The shell becomes a sleep that never reaps the target it started.
  Guard.Spawn({"/bin/sh", "-c", "\"$0\" & exec sleep 1000", Target});
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
  const pid_t Zombie = Starts()[0].Pid;
  kill(Zombie, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Zombie); }));
  Start({Target});
  EXPECT_NE(AwaitStart(2), Zombie);
}

TEST_F(Watchdog, CopyWhoseMainThreadEndedIsAdopted) {
  WriteFile(Target + ".mainexit", "");
  const pid_t Copy = RunCopy();
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Copy); })) << "its main thread ends, its other runs on";
  Start({Target});
  ASSERT_TRUE(WaitsOn(Copy));
  EXPECT_EQ(Starts().size(), 1u) << "no second copy";
  kill(Copy, SIGKILL);
  EXPECT_NE(AwaitStart(2), Copy);
}

// No command line can carry a double quote inside an argument: '/d/a"b c' would read as /d/ab.
// Such a path names no program the watchdog may start or adopt, so it only pauses.
TEST_F(Watchdog, PathHoldingADoubleQuoteStartsNothing) {
  const std::string Quoted = CopyExecutable(TARGET_PROGRAM, Dir / "a\"b c");
  const std::string Misread = CopyExecutable(TARGET_PROGRAM, Dir / "ab");
  Start({Quoted});
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(Pid); }));
  EXPECT_TRUE(HoldsFor([&] { return ReadStarts(Misread).empty() && ReadStarts(Quoted).empty(); }, 1s));
  EXPECT_TRUE(PidFdsHeldBy(Pid).empty());
}

TEST_F(Watchdog, StoppedAndContinuedKeepsWorking) {
  const pid_t First = AwaitStart((Start({Target}), 1));
  kill(Pid, SIGSTOP);
  kill(First, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(First); }));
  EXPECT_EQ(Starts().size(), 1u);
  kill(Pid, SIGCONT);
  AwaitStart(2);
}

TEST_F(Watchdog, KeepsRelaunchingWhileAThousandOtherProcessesComeAndGo) {
  Guard.Spawn({"/bin/sh", "-c", "i=0; while [ $i -lt 1000 ]; do /bin/true & i=$((i+1)); done; wait"});
  Start({Target});
  for (std::size_t Count = 1; Count <= 20; ++Count) kill(AwaitStart(Count), SIGKILL);
  AwaitStart(21);
}

TEST_F(Watchdog, ExecutablePathOf260BytesOrMoreIsKeptRunning) {
  std::string Folder = Dir.Path;
  while (Folder.size() < 280) Folder += "/" + std::string(40, 'd');
  Target = CopyExecutable(TARGET_PROGRAM, Folder + "/target");
  // The listing holds only its first 260 bytes, so no copy is ever adopted: each one it
  // launched is launched again when it ends.
  Start({Target});
  kill(AwaitStart(1), SIGKILL);
  AwaitStart(2);
}

TEST_F(Watchdog, EmptySearchKeyAdoptsNothingAndRetriesAfterThePause) {
  // Its path ends in ":" like the argument below, the one way a listed text can on Linux.
  const std::string Unrelated = CopyExecutable(TARGET_PROGRAM, Dir / "unrelated:");
  Guard.Spawn({Unrelated});
  ASSERT_NE(::AwaitStart(Unrelated, 1), 0u);
  Start({Dir / "missing:"});
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(Pid); }));
  EXPECT_TRUE(PidFdsHeldBy(Pid).empty());
}

}  // namespace
