// The real watchdog.exe against real Windows processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/support_windows.h"

namespace {

using namespace std::chrono_literals;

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

  // The Count-th start's id. One that never came ends the test here, as a failure: what
  // follows would read a start that is not there.
  unsigned long AwaitStart(std::size_t Count) const {
    const unsigned long Started = ::AwaitStart(Target, Count);
    if (Started == 0) throw std::runtime_error("start " + std::to_string(Count) + " never came");
    return Started;
  }

  // The processes the watchdog has open to wait on: SYNCHRONIZE is all it asks of one it adopts.
  bool WaitsOn(unsigned long Pid) const {
    const std::vector<HeldProcess> Held = ProcessesHeldBy(Process);
    return std::find(Held.begin(), Held.end(), HeldProcess{Pid, SYNCHRONIZE}) != Held.end();
  }

  // The watchdog's handle count once it is back in its wait: no handle it took in a cycle may
  // outlive that cycle. The count is read twice, a moment apart, so as not to catch it mid-cycle.
  std::size_t SettledHandleCount() const {
    std::size_t Count = HandleCount(GetProcessId(Process));
    for (int Reads = 0; Reads < 100; ++Reads) {
      Sleep(200);
      const std::size_t Again = HandleCount(GetProcessId(Process));
      if (Again == Count) break;
      Count = Again;
    }
    return Count;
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

// The self-test kit's first case: without it, no other end-to-end case can pass.
TEST_F(Watchdog, StartsItsTarget) {
  Start(Quoted(Target));
  AwaitStart(1);
}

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
  EXPECT_TRUE(WaitUntil([&] { return WaitsOn(Copy); })) << "the watchdog opened the copy to wait on it";
  ExpectNoStartBeyond(1);
  Kill(Copy);
  const unsigned long Launched = AwaitStart(2);
  EXPECT_NE(Launched, Copy);
  EXPECT_FALSE(WaitsOn(Copy));
}

INSTANTIATE_TEST_SUITE_P(Names, Adoption, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "OtherAsciiCase" : "SameCase"; });

struct WholeNameCase {
  std::string Name;
  bool WithExtension;  // the watchdog is given the path with ".exe", or without
  bool OtherAsciiCase;
};
// A failure names the case, not its fields.
void PrintTo(const WholeNameCase& Case, std::ostream* Out) { *Out << Case.Name; }

class WholeName : public Watchdog, public testing::WithParamInterface<WholeNameCase> {};

// Only the whole file name is the program: a running program whose name begins or ends like
// it, or holds it and more, is another, and the watchdog starts its own beside them.
TEST_P(WholeName, ProgramsWhoseNamesOnlyHoldTheTargetsAreNotAdopted) {
  const std::string Stem = Target.substr(0, Target.size() - 4);
  const std::string Folder = Stem.substr(0, Stem.find_last_of('\\') + 1), Bare = Stem.substr(Folder.size());
  for (const std::string& Other : {Stem + "host.exe", Folder + "x" + Bare + ".exe", Target + ".bak"}) {
    CopyExecutable(Target, Other);
    Guard.Spawn(Quoted(Other));
    ASSERT_NE(::AwaitStart(Other, 1), 0u) << Other;
  }
  const std::string Given = GetParam().WithExtension ? Target : Stem;
  Start(Quoted(GetParam().OtherAsciiCase ? UpperAscii(Given) : Given));
  AwaitStart(1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, WholeName,
    testing::ValuesIn(std::vector<WholeNameCase>{
        {"WithExtension", true, false},
        {"WithExtensionInOtherCase", true, true},
        {"WithoutExtension", false, false},
        {"WithoutExtensionInOtherCase", false, true},
    }),
    CaseName<WholeNameCase>);
// clang-format on

// What the shipped program gives the program it starts: the show command SW_SHOWNORMAL through
// STARTF_USESHOWWINDOW, normal priority (Wine 8 gives every program that), the watchdog's own
// console rather than one of its own, and the watchdog's inheritable handles.
TEST_F(Watchdog, StartedTargetGetsTheShowCommandTheWatchdogsConsoleAndItsInheritableHandles) {
  // A console of our own, which the watchdog shares, so that its being passed on can be seen.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  SECURITY_ATTRIBUTES Inheritable{sizeof Inheritable, nullptr, TRUE};
  const HANDLE Shared = CreateEventA(&Inheritable, TRUE, FALSE, nullptr);
  char Value[32];
  std::snprintf(Value, sizeof Value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Shared)));
  SetEnvironmentVariableA("TARGET_SIGNAL", Value);
  Start(Quoted(Target));
  SetEnvironmentVariableA("TARGET_SIGNAL", nullptr);
  const unsigned long Started = AwaitStart(1);
  const std::string Report = Starts()[0].Given;
  EXPECT_NE(Report.find("flags=1 show=1 priority=20 "), std::string::npos) << Report;
  std::set<std::string> Attached;
  std::istringstream Console(Report.substr(Report.find("console=") + 8));
  for (std::string Pid; std::getline(Console, Pid, ',');) Attached.insert(Pid);
  EXPECT_TRUE(Attached.contains(std::to_string(GetProcessId(Process))) && Attached.contains(std::to_string(Started)))
      << "the program shares the watchdog's console: " << Report;
  EXPECT_EQ(WaitForSingleObject(Shared, 0), WAIT_OBJECT_0) << "the watchdog's inheritable handle reaches it";
  CloseHandle(Shared);
}

TEST_F(Watchdog, TargetThatEndsIsStartedAgainAndNoHandleOutlivesItsCycle) {
  Start(Quoted(Target));
  Kill(AwaitStart(1));
  AwaitStart(2);
  const std::size_t Handles = SettledHandleCount();
  for (std::size_t Count = 2; Count <= 6; ++Count) Kill(AwaitStart(Count));
  AwaitStart(7);
  EXPECT_TRUE(WaitUntil([&] { return SettledHandleCount() == Handles; }))
      << Handles << " handles after the second start, " << SettledHandleCount() << " after the seventh";
}

// As an administrator would end it; exactly one copy comes back. (Wine's tasklist.exe lists
// nothing, so starts are counted.)
TEST_F(Watchdog, CopyEndedByTaskkillComesBackOnce) {
  Start(Quoted(Target));
  const unsigned long First = AwaitStart(1);
  const std::string Name = Target.substr(Target.find_last_of('\\') + 1);
  const HANDLE Taskkill = Guard.Spawn("taskkill.exe /F /IM " + Name, Dir / "taskkill.out");
  ASSERT_TRUE(WaitUntil([&] { return ExitCode(Taskkill) != STILL_ACTIVE; }));
  EXPECT_EQ(ExitCode(Taskkill), 0u) << ReadFile(Dir / "taskkill.out");
  EXPECT_NE(AwaitStart(2), First);
  ExpectNoStartBeyond(2);
}

// Back to back: each start follows the last copy's end at once. Every gap between two starts
// is measured, from the moment one is seen in the log to the moment the next is, so that a
// delay before any one relaunch shows. The bound holds with room on Windows and under both
// Wines, where a start costs well under a second; a pause of seconds before a relaunch breaks it.
TEST_F(Watchdog, TargetEndingAtOnceIsRelaunchedBackToBack) {
  constexpr auto Bound = 2s;
  WriteFile(Target + ".quick", "");
  Start(Quoted(Target));
  AwaitStart(1);
  std::size_t Seen = Starts().size();
  auto Last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration Longest{};
  const auto Deadline = Last + 120s;
  while (Seen < 11 && std::chrono::steady_clock::now() < Deadline) {
    Sleep(5);
    const std::size_t Now = Starts().size();
    if (Now == Seen) continue;
    const auto At = std::chrono::steady_clock::now();
    Longest = std::max(Longest, (At - Last) / static_cast<long>(Now - Seen));
    Last = At;
    Seen = Now;
  }
  ASSERT_GE(Seen, 11u) << "timing: only " << Seen << " starts in 120 s";
  EXPECT_LT(Longest, Bound) << "timing: the longest gap between two starts was "
                            << std::chrono::duration<double>(Longest).count() << " s, the bound "
                            << std::chrono::duration<double>(Bound).count() << " s";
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

// The first attempt comes after the watchdog was started, and fails; the next comes 10 s
// later, and finds the program placed meanwhile. So that start comes 10 s or more after the
// watchdog was started, and no later than its own start-up (a few seconds at most under qemu)
// and the 10 s after it.
TEST_F(Watchdog, MissingTargetIsRetriedAfterThePause) {
  const std::string Missing = Target;
  std::filesystem::remove(Missing);
  const auto Started = std::chrono::steady_clock::now();
  Start(Quoted(Missing));
  // Ample time for the first attempt, which fails: nothing else can be observed of it under Wine.
  EXPECT_TRUE(HoldsFor([&] { return Starts().empty(); }, 3s));
  CopyExecutable(BesideUs("test_target.exe"), Missing);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }, 60s));
  const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  EXPECT_GE(Waited, 9.9) << "timing: the retry came " << Waited << " s after the watchdog's start, not after a pause";
  EXPECT_LE(Waited, 18.0) << "timing: the retry came " << Waited << " s after the watchdog's start, bound 18 s";
}

TEST_F(Watchdog, QuotedPathWithSpacesStartsThatFileAndNeverAPrefix) {
  const std::string Spaced = CopyExecutable(Target, Dir / "my app" + "\\" + UniqueName("target"));
  const std::string Decoy = CopyExecutable(Target, Dir / "my.exe");
  Target = Spaced;
  Start(Quoted(Spaced));
  AwaitStart(1);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

// Windows, given this text as it stands, would try the planted my.exe first.
TEST_F(Watchdog, CommandLineWithArgumentsStartsTheLongestPartThatNamesAFile) {
  const std::string Spaced = CopyExecutable(Target, Dir / "my app" + "\\" + UniqueName("target"));
  const std::string Decoy = CopyExecutable(Target, Dir / "my.exe");
  Target = Spaced;
  Start(Quoted(Spaced + " -x"));
  AwaitStart(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{"-x"}));
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

// Windows drops trailing dots and blanks from a path's last part, so "app.exe ." names
// app.exe; the dot is still the program's argument.
TEST_F(Watchdog, ArgumentThatWindowsWouldFoldIntoThePathReachesTheProgram) {
  Start(Quoted(Target + " . -x"));
  AwaitStart(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{".", "-x"}));
}

// The file that was checked is started, never a folder named like the program beside it.
TEST_F(Watchdog, PathWithoutExtensionStartsTheProgramBesideAFolderOfItsName) {
  const std::string Stem = Target.substr(0, Target.size() - 4);
  std::filesystem::create_directory(Stem);
  Start(Quoted(Stem + " -y"));
  AwaitStart(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{"-y"}));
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

// Where the ANSI code page cannot hold a character of the path, Windows hands the watchdog "?"
// or a look-alike; that text is never started nor adopted. These run in code page 1252 and,
// registered again with a Japanese locale, in 932.
class Spelling : public Watchdog {
 protected:
  std::wstring Unique = Wide(std::to_string(std::random_device()()) + ".exe");

  void SetUp() override {
    if (GetACP() != CodePage()) GTEST_SKIP() << "for code page " << CodePage() << ", not " << GetACP();
  }
  virtual UINT CodePage() const = 0;

  void StartWide(const std::wstring& Path) {
    Process = Guard.Spawn(Wide(Quoted(BesideUs("watchdog.exe"))) + L" \"" + Path + L"\"", Dir / "watchdog.out");
  }

  // A copy of the test target at a path the code page may not hold.
  std::wstring CopyTo(const std::wstring& Path) const {
    EXPECT_TRUE(CopyFileW(Wide(Target).c_str(), Path.c_str(), FALSE)) << Target;
    return Path;
  }

  HANDLE RunCopyAt(const std::wstring& Path) { return Guard.Spawn(L"\"" + CopyTo(Path) + L"\""); }
};

class SpellingIn1252 : public Spelling {
  UINT CodePage() const override { return 1252; }
};

class SpellingIn932 : public Spelling {
  UINT CodePage() const override { return 932; }
};

TEST_F(SpellingIn1252, LookAlikeOfAFullWidthLetterIsNeverStarted) {
  Target = Ansi(CopyTo(Wide(Dir / "app") + Unique));
  StartWide(Wide(Dir.Path) + L"\\\xff41pp" + Unique);  // full-width a: best fit makes it "app"
  EXPECT_TRUE(HoldsFor([&] { return Starts().empty(); }, 3s)) << "the look-alike was started";
  EXPECT_EQ(ExitCode(Process), STILL_ACTIVE);
}

TEST_F(SpellingIn1252, QuestionMarkNameAdoptsNothing) {
  // Both names come through the code page as "?" and the same digits.
  const HANDLE Other = RunCopyAt(Wide(Dir.Path) + L"\\\x8a9e" + Unique);
  StartWide(Wide(Dir.Path) + L"\\\x8868" + Unique);
  EXPECT_TRUE(HoldsFor([&] { return !WaitsOn(GetProcessId(Other)); }, 3s)) << "an unrelated program was adopted";
  EXPECT_EQ(ExitCode(Other), STILL_ACTIVE) << "the unrelated program ran all along";
  EXPECT_EQ(ExitCode(Process), STILL_ACTIVE);
}

TEST_F(SpellingIn932, SecondByteOfACharacterIsNoLetter) {
  // Katakana a and di: 83 41 and 83 61, the same but for the case of an ASCII letter's value.
  const HANDLE Other = RunCopyAt(Wide(Dir.Path) + L"\\\x30a2" + Unique);
  Target = Ansi(CopyTo(Wide(Dir.Path) + L"\\\x30c2" + Unique));
  StartWide(Wide(Target));
  AwaitStart(1);
  EXPECT_FALSE(WaitsOn(GetProcessId(Other)));
}

}  // namespace
