// The real watchdog.exe against real Windows processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support_windows.h"

namespace {

using namespace std::chrono_literals;

std::string UpperAscii(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

// Names are the search key here, so each test's target has a name no other test uses.
std::string UniqueName(const std::string& Stem) { return Stem + std::to_string(std::random_device()()) + ".exe"; }

class Watchdog : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;
  std::string Target = CopyExecutable(BesideUs("test_target.exe"), Dir / UniqueName("target"));
  HANDLE Process = nullptr;

  void TearDown() override {
    Guard.EndAll();
    EXPECT_EQ(ReadFile(Dir / "watchdog.out"), "") << "the watchdog and its targets print nothing";
  }

  void Start(const std::string& Arguments) {
    Process = Guard.Spawn(Quoted(BesideUs("watchdog.exe")) + " " + Arguments, Dir / "watchdog.out");
  }

  std::vector<TargetStart> Starts() const { return ReadStarts(Target); }

  unsigned long AwaitStart(std::size_t Count) {
    EXPECT_TRUE(WaitUntil([&] { return Starts().size() >= Count; })) << "start " << Count;
    return Starts().size() >= Count ? Starts()[Count - 1].Pid : 0;
  }

  unsigned long RunCopy() {
    const std::size_t Before = Starts().size();
    Guard.Spawn(Quoted(Target));
    return AwaitStart(Before + 1);
  }

  // Nothing more is started while the watchdog has had ample time to look.
  void ExpectNoStartBeyond(std::size_t Count) {
    EXPECT_TRUE(HoldsFor([&] { return Starts().size() == Count; }, 2s)) << Starts().size();
  }
};

TEST_F(Watchdog, NoArgumentExitsZeroAndPrintsNothing) {
  for (const char* Arguments : {"", "\"\"", "\"\" \"\""}) {
    Start(Arguments);
    ASSERT_TRUE(WaitUntil([&] { return ExitCode(Process) != STILL_ACTIVE; })) << Arguments;
    EXPECT_EQ(ExitCode(Process), 0u) << Arguments;
  }
}

class Adoption : public Watchdog, public testing::WithParamInterface<bool> {};

TEST_P(Adoption, RunningCopyIsAdoptedAndRelaunchedOnlyAfterItEnds) {
  const unsigned long Copy = RunCopy();
  Start(Quoted(GetParam() ? UpperAscii(Target) : Target));
  ExpectNoStartBeyond(1);
  Kill(Copy);
  EXPECT_NE(AwaitStart(2), Copy);
}

INSTANTIATE_TEST_SUITE_P(Names, Adoption, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "OtherAsciiCase" : "SameCase"; });

TEST_F(Watchdog, TargetThatEndsIsStartedAgain) {
  Start(Quoted(Target));
  for (std::size_t Count = 1; Count <= 3; ++Count) Kill(AwaitStart(Count));
  AwaitStart(4);
}

TEST_F(Watchdog, TargetEndingAtOnceIsRelaunchedBackToBack) {
  WriteFile(Target + ".quick", "");
  Start(Quoted(Target));
  // Only back-to-back relaunches reach this count before the deadline; a pause each would not.
  EXPECT_TRUE(WaitUntil([&] { return Starts().size() >= 20; }, 120s)) << Starts().size();
}

TEST_F(Watchdog, SeveralCopiesWaitedOnInTurnAndOneLaunchedWhenNoneIsLeft) {
  const std::vector<unsigned long> Copies = {RunCopy(), RunCopy(), RunCopy()};
  Start(Quoted(Target));
  for (unsigned long Copy : Copies) {
    ExpectNoStartBeyond(3);
    Kill(Copy);
  }
  AwaitStart(4);
}

TEST_F(Watchdog, MissingTargetIsRetriedAfterThePause) {
  const std::string Missing = Target;
  std::filesystem::remove(Missing);
  Start(Quoted(Missing));
  // Ample time for the first attempt, which fails: nothing else can be observed of it under Wine.
  EXPECT_TRUE(HoldsFor([&] { return Starts().empty(); }, 3s));
  const auto Placed = std::chrono::steady_clock::now();
  CopyExecutable(BesideUs("test_target.exe"), Missing);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, 60s));
  // The retry waits out the rest of the pause that began before the file was there.
  EXPECT_GE(std::chrono::steady_clock::now() - Placed, 2s);
}

TEST_F(Watchdog, QuotedPathWithSpacesStartsThatFileAndNeverAPrefix) {
  const std::string Spaced = CopyExecutable(Target, Dir / "my app" + "\\" + UniqueName("target"));
  const std::string Decoy = CopyExecutable(Target, Dir / "my.exe");
  Target = Spaced;
  Start(Quoted(Spaced));
  AwaitStart(1);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

TEST_F(Watchdog, StartedTargetGetsOurEnvironmentAndDirectory) {
  const std::string Work = Dir / "work";
  std::filesystem::create_directory(Work);
  SetEnvironmentVariableA("TARGET_MARK", "passed on");
  Process = Guard.Spawn(Quoted(BesideUs("watchdog.exe")) + " " + Quoted(Target), Dir / "watchdog.out", Work);
  SetEnvironmentVariableA("TARGET_MARK", nullptr);
  AwaitStart(1);
  EXPECT_EQ(Starts()[0].Mark, "passed on");
  EXPECT_EQ(_stricmp(Starts()[0].Directory.c_str(), Work.c_str()), 0) << Starts()[0].Directory;
}

}  // namespace
