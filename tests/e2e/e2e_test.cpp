// The real watchdog against real processes: what it does alike on Linux and on Windows. What
// one platform alone has (signals, namespaces; consoles, code pages) is in its own file beside.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/uSupervision.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds Pause(RetryDelay);

TEST_F(Watchdog, NoArgumentExitsZeroAndPrintsNothing) {
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{}, {""}, {"", ""}}) {
    const SystemPid Run = Start(Arguments);
    long Status = -1;
    ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Run)) != -1; })) << Arguments.size();
    EXPECT_EQ(Status, 0) << Arguments.size() << " empty arguments";
  }
}

TEST_F(Watchdog, RunningCopyIsAdoptedAndRelaunchedOnlyAfterItEnds) {
  const SystemPid Copy = RunCopy();
  Start({Target});
  ASSERT_TRUE(WaitsOn(Copy)) << "the watchdog opened the copy to wait on it";
  ExpectNoStartBeyond(1);
  Kill(Copy);
  EXPECT_NE(AwaitStartWaitedOn(2), Copy);
}

// A command line with arguments after the program's file is what runs one script of an
// interpreter and not another, and no listing shows arguments: a copy of the program that runs
// already, here an unrelated one run without them, is left alone, and the program is started,
// waited on and started again. Trailing blanks carry no argument: the path alone is adopted.
struct CommandLineCase {
  std::string Name;
  std::string Given = {};  // of "{target}" and "{script}", a file beside it
  bool Adopted = false;
  std::vector<std::string> Arguments = {};
};

class CommandLine : public Watchdog, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, AdoptsARunningCopyOnlyOfAPathAlone) {
  const std::string Script = Dir / "app.py";
  WriteFile(Script, "print('started')\n");
  const Placeholders Values = {{"{target}", Target}, {"{script}", Script}};
  std::vector<std::string> Arguments;
  for (const std::string& Argument : GetParam().Arguments) Arguments.push_back(Filled(Argument, Values));
  const SystemPid Copy = RunCopy();
  Start({Filled(GetParam().Given, Values)});
  if (GetParam().Adopted) {
    ASSERT_TRUE(WaitsOn(Copy));
    ExpectNoStartBeyond(1);
    return;
  }
  for (std::size_t Count = 2; Count <= 3; ++Count) {
    Kill(AwaitStartWaitedOn(Count));
    EXPECT_EQ(Starts()[Count - 1].Arguments, Arguments);
  }
  AwaitStartWaitedOn(4);
  EXPECT_EQ(Guard.ExitStatus(Copy), -1) << "the unrelated copy was left alone";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, CommandLine,
    testing::ValuesIn(std::vector<CommandLineCase>{
        {.Name = "InterpreterWithAScript", .Given = "{target} {script}", .Arguments = {"{script}"}},
        {.Name = "ProgramWithAnOption", .Given = "{target} --port 80", .Arguments = {"--port", "80"}},
        {.Name = "PathWithTrailingBlanks", .Given = "{target} \t ", .Adopted = true},
    }),
    CaseName<CommandLineCase>);
// clang-format on

TEST_F(Watchdog, SeveralCopiesWaitedOnInTurnAndOneLaunchedWhenNoneIsLeft) {
  std::vector<SystemPid> Copies = {RunCopy(), RunCopy(), RunCopy()};
  Start({Target});
  while (!Copies.empty()) {
    // One of them, and only it: which one is the listing's order.
    auto Copy = Copies.end();
    ASSERT_TRUE(WaitUntil([&] {
      const std::set<SystemPid> Held = WaitedOnBy(WatchdogPid);
      Copy = Held.size() == 1 ? std::find(Copies.begin(), Copies.end(), *Held.begin()) : Copies.end();
      return Copy != Copies.end();
    })) << "it waits on none of the "
        << Copies.size() << " copies left alone";
    EXPECT_EQ(Starts().size(), 3u);
    Kill(*Copy);
    Copies.erase(Copy);
  }
  AwaitStartWaitedOn(4);
}

// Back to back: each start follows the last copy's end at once. Every gap between two starts
// is measured, from the moment one is seen in the log to the moment the next is. Their median
// stays within what a relaunch by the test itself costs here, just before, twice over and half
// a second more, so that a watchdog that waits before each start shows however busy the machine
// is; no one gap reaches half the pause, so that none waits as after a failure. A single gap of
// a busy machine may outgrow the first bound (2.2 s against 2.1 s, seen on two loaded cores),
// never the second.
TEST_F(Watchdog, TargetEndingAtOnceIsRelaunchedBackToBack) {
  WriteFile(Target + ".quick", "");
  const auto Own = LongestOwnRelaunchGap(10);
  const auto Bound = std::min<std::chrono::steady_clock::duration>(Own * 2 + 500ms, Pause / 2);
  const std::size_t First = Starts().size() + 1;
  Start({Target});
  ASSERT_NE(AwaitLoggedStart(Target, First), 0u);
  std::size_t Seen = Starts().size();
  auto Last = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> Gaps;
  const auto Deadline = Last + 120s;
  while (Seen < First + 10 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(5ms);
    const std::size_t Now = Starts().size();
    if (Now == Seen) continue;
    const auto At = std::chrono::steady_clock::now();
    Gaps.insert(Gaps.end(), Now - Seen, (At - Last) / static_cast<long>(Now - Seen));
    Last = At;
    Seen = Now;
  }
  const auto Ms = [](auto Span) { return std::chrono::duration_cast<std::chrono::milliseconds>(Span).count(); };
  ASSERT_GE(Seen, First + 10) << "timing: only " << Seen - First + 1 << " starts of a program that ends at once "
                              << "came in 120 s; a sound watchdog starts it again as soon as it has ended";
  std::sort(Gaps.begin(), Gaps.end());
  const auto Median = Gaps[Gaps.size() / 2];
  EXPECT_LT(Median, Bound) << "timing: a program that ends at once was started again after " << Ms(Median)
                           << " ms in the median; a sound watchdog starts it again as soon as it has ended, well "
                           << "within " << Ms(Bound) << " ms (the test's own relaunches here took up to " << Ms(Own)
                           << " ms)";
  EXPECT_LT(Gaps.back(), Pause / 2) << "timing: one relaunch of a program that ends at once came after "
                                    << Ms(Gaps.back()) << " ms, as if after a pause";
}

// The first attempt comes after the watchdog was started, and fails; the next comes a pause
// later, and finds the program placed meanwhile. So that start comes a pause or more after the
// watchdog was started, and no later than its own start-up (a few seconds at most under qemu)
// and the pause after it.
TEST_F(Watchdog, MissingTargetIsRetriedAfterThePause) {
  const std::string Missing = Target;
  std::filesystem::remove(Missing);
  const auto Started = std::chrono::steady_clock::now();
  Start({Missing});
  // Ample time for the first attempt, which fails and must not end the watchdog: nothing else
  // can be observed of it under Wine.
  long Ended = -1;
  EXPECT_TRUE(HoldsFor([&] { return (Ended = Guard.ExitStatus(WatchdogPid)) == -1; }, Pause / 3))
      << "the watchdog ended with status " << Ended
      << " once the start of a missing program failed; a sound watchdog pauses and tries again";
  CopyExecutable(TargetProgram(), Missing);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, Pause * 6));
  const auto Waited = std::chrono::steady_clock::now() - Started;
  const auto Seconds = [](auto Span) { return std::chrono::duration<double>(Span).count(); };
  EXPECT_GE(Waited, Pause - 100ms) << "timing: after a start that failed, the next came " << Seconds(Waited)
                                   << " s after the watchdog's own; a sound watchdog pauses " << Seconds(Pause)
                                   << " s first";
  // A bound that follows the pause: a pause of twice the time never fits under it.
  const auto Bound = Pause * 9 / 5;
  EXPECT_LE(Waited, Bound) << "timing: after a start that failed, the next came " << Seconds(Waited)
                           << " s after the watchdog's own; a sound watchdog tries again after its pause of "
                           << Seconds(Pause) << " s, within " << Seconds(Bound) << " s";
  AwaitStartWaitedOn(1);
}

// Only the first argument counts: what follows it is neither started nor passed on.
TEST_F(Watchdog, ArgumentsAfterThePathAreIgnored) {
  const std::string Other = CopyExecutable(TargetProgram(), Dir / UniqueProgramName("other"));
  Start({Target, "-x", Other});
  AwaitStartWaitedOn(1);
  EXPECT_TRUE(Starts()[0].Arguments.empty());
  EXPECT_TRUE(ReadStarts(Other).empty());
}

// The whole command line as one argument: the longest part that names a file is the program,
// the rest its arguments, at every start; never the planted "my" that the platform's own start
// would try first.
TEST_F(Watchdog, CommandLineAsOneArgumentStartsTheLongestPartThatNamesAFileWithTheRest) {
  Target = CopyExecutable(TargetProgram(), Dir / ("my app/" + UniqueProgramName("target")));
  const std::string Decoy = CopyExecutable(TargetProgram(), Dir / ProgramName("my"));
  Start({Target + " -x  y"});
  const SystemPid First = AwaitStartWaitedOn(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{"-x", "y"}));
  // A command line with arguments adopts no copy, its own neither: it is started again.
  Kill(First);
  AwaitStartWaitedOn(2);
  EXPECT_EQ(Starts()[1].Arguments, (std::vector<std::string>{"-x", "y"}));
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

TEST_F(Watchdog, StartedTargetGetsOurEnvironmentAndDirectory) {
  const std::string Work = Dir / "work";
  std::filesystem::create_directory(Work);
  SetVariable("TARGET_MARK", "passed on");
  Start({Target}, Work);
  SetVariable("TARGET_MARK", nullptr);
  AwaitStartWaitedOn(1);
  EXPECT_EQ(Starts()[0].Mark, "passed on");
  EXPECT_TRUE(std::filesystem::equivalent(Starts()[0].Directory, Work)) << Starts()[0].Directory;
}

}  // namespace
