// The real watchdog.exe against real Windows processes: what Windows alone has, its names with
// and without ".exe" in any letter case, access rights, consoles, handles and code pages. What
// holds on every platform is in e2e_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

using namespace std::chrono_literals;

// The watchdog's handle count once it is back in its wait: no handle it took in a cycle may
// outlive that cycle. The count is read twice, a moment apart, so as not to catch it mid-cycle.
std::size_t SettledHandleCount(DWORD Pid) {
  std::size_t Count = HandleCount(Pid);
  for (int Reads = 0; Reads < 100; ++Reads) {
    Sleep(200);
    const std::size_t Again = HandleCount(Pid);
    if (Again == Count) break;
    Count = Again;
  }
  return Count;
}

// The self-test kit's first case: without it, no other end-to-end case can pass.
TEST_F(Watchdog, StartsItsTarget) {
  Start({Target});
  AwaitStartWaitedOn(1);
}

// Windows names are the same in any ASCII case, and SYNCHRONIZE is all the watchdog asks of a
// program it did not start: access rights are Windows's own.
TEST_F(Watchdog, CopyNamedInOtherAsciiCaseIsAdoptedOnlyToBeWaitedOn) {
  const DWORD Copy = RunCopy();
  Start({UpperAscii(Target)});
  ASSERT_TRUE(WaitsOn(Copy));
  const HANDLE Watchdog = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION, FALSE, WatchdogPid);
  EXPECT_EQ(ProcessesHeldBy(Watchdog), (std::vector<HeldProcess>{{Copy, SYNCHRONIZE}}));
  CloseHandle(Watchdog);
  ExpectNoStartBeyond(1);
  Kill(Copy);
  EXPECT_NE(AwaitStartWaitedOn(2), Copy);
}

struct WholeNameCase {
  std::string Name;
  bool WithExtension = {};  // the watchdog is given the path with ".exe", or without
  bool OtherAsciiCase = {};
};

class WholeName : public Watchdog, public testing::WithParamInterface<WholeNameCase> {};

// Only the whole file name is the program: a running program whose name begins or ends like
// it, or holds it and more, is another, and the watchdog starts its own beside them.
TEST_P(WholeName, ProgramsWhoseNamesOnlyHoldTheTargetsAreNotAdopted) {
  const std::string Stem = Target.substr(0, Target.size() - 4);
  const std::string Folder = Stem.substr(0, Stem.find_last_of('\\') + 1), Bare = Stem.substr(Folder.size());
  std::string Prefixed = Folder;
  Prefixed += 'x';
  Prefixed += Bare;
  Prefixed += ".exe";
  for (const std::string& Other : {Stem + "host.exe", Prefixed, Target + ".bak"}) {
    CopyExecutable(Target, Other);
    Guard.Spawn(Quoted(Other));
    ASSERT_NE(AwaitLoggedStart(Other, 1), 0u) << Other;
  }
  const std::string Given = GetParam().WithExtension ? Target : Stem;
  Start({GetParam().OtherAsciiCase ? UpperAscii(Given) : Given});
  AwaitStartWaitedOn(1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, WholeName,
    testing::ValuesIn(std::vector<WholeNameCase>{
        {.Name = "WithExtension", .WithExtension = true},
        {.Name = "WithExtensionInOtherCase", .WithExtension = true, .OtherAsciiCase = true},
        {.Name = "WithoutExtension"},
        {.Name = "WithoutExtensionInOtherCase", .OtherAsciiCase = true},
    }),
    CaseName<WholeNameCase>);
// clang-format on

struct AdoptedCase {
  std::string Name;
  std::string Given = {};  // one argument, of "{target}", the target's path, and "{target-stem}", it without ".exe"
  bool Slashes = false;    // its folders written with "/"
};

class Adopted : public Watchdog, public testing::WithParamInterface<AdoptedCase> {};

// The key of a path alone is the name of the file the launch would start, so a copy of that
// file that runs already is adopted, however the path names it, and no second one is started.
TEST_P(Adopted, RunningCopyOfTheFileTheTextStarts) {
  std::string Given =
      Filled(GetParam().Given, {{"{target-stem}", Target.substr(0, Target.size() - 4)}, {"{target}", Target}});
  if (GetParam().Slashes) std::replace(Given.begin(), Given.end(), '\\', '/');
  const SystemPid Copy = RunCopy();
  Start({Given});
  ASSERT_TRUE(WaitsOn(Copy)) << Given;
  ExpectNoStartBeyond(1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, Adopted,
    testing::ValuesIn(std::vector<AdoptedCase>{
        {.Name = "WithoutExtension", .Given = "{target-stem}"},
        {.Name = "WithSlashes", .Given = "{target}", .Slashes = true},
        {.Name = "WithoutExtensionWithSlashes", .Given = "{target-stem}", .Slashes = true},
    }),
    CaseName<AdoptedCase>);
// clang-format on

// The watchdog waits on its program in one call that blocks: its thread is not switched in
// while the program runs. One that polls, a wait with a time-out over and over, is switched in
// many times a second.
TEST_F(Watchdog, WaitsOnItsProgramWithoutPolling) {
  Start({Target});
  AwaitStartWaitedOn(1);
  const unsigned long long Before = ContextSwitches(WatchdogPid);
  Sleep(2000);
  const unsigned long long After = ContextSwitches(WatchdogPid);
  if (After == 0) GTEST_SKIP() << "cannot tell on this Windows: it counts no context switches (as Wine)";
  EXPECT_LE(After - Before, 10u) << "the watchdog was switched in " << After - Before
                                 << " times in 2 s while its program ran: it polls instead of waiting";
}

// CPU time the process Pid has used, in milliseconds: the sum over its threads, as Wine tells
// another process's times only thread by thread.
std::uint64_t CpuMilliseconds(DWORD Pid) {
  std::uint64_t Ticks = 0;
  const HANDLE Threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (Threads == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Thread32First(Threads, &Entry); More; More = Thread32Next(Threads, &Entry)) {
    if (Entry.th32OwnerProcessID != Pid) continue;
    const HANDLE Thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, Entry.th32ThreadID);
    if (Thread == nullptr) continue;
    FILETIME Created, Ended, Kernel, User;
    if (GetThreadTimes(Thread, &Created, &Ended, &Kernel, &User))
      for (const FILETIME Time : {Kernel, User})
        Ticks += (std::uint64_t{Time.dwHighDateTime} << 32) | Time.dwLowDateTime;
    CloseHandle(Thread);
  }
  CloseHandle(Threads);
  return Ticks / 10000;
}

// Whether this Windows tells the CPU time a process has used: ours grows as we spin.
bool ReportsCpuTime() {
  const std::uint64_t Before = CpuMilliseconds(GetCurrentProcessId());
  for (const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < Until;) {
  }
  return CpuMilliseconds(GetCurrentProcessId()) > Before;
}

// Nor does it spin: a wait that returns at once, or a cycle that repeats without waiting,
// takes all the CPU it is given, which a Windows that counts no context switches still tells.
TEST_F(Watchdog, WaitsOnItsProgramWithoutSpinning) {
  Start({Target});
  AwaitStartWaitedOn(1);
  const std::uint64_t Before = CpuMilliseconds(WatchdogPid);
  constexpr std::uint64_t Window = 2000;
  Sleep(static_cast<DWORD>(Window));
  const std::uint64_t Used = CpuMilliseconds(WatchdogPid) - Before;
  if (!ReportsCpuTime()) GTEST_SKIP() << "cannot tell on this Windows: it tells no process's CPU time";
  EXPECT_LT(Used, Window / 10) << "the watchdog used " << Used << " ms of CPU in " << Window
                               << " ms while its program ran: it spins instead of waiting";
}

// Before each start the watchdog asks Windows whether the session is ending (a sign-out, a
// shutdown), and starts nothing while it is: in a session that is not ending, Windows says so,
// and the program is started.
TEST_F(Watchdog, StartsItsProgramWhileWindowsSaysTheSessionIsNotEnding) {
  EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0) << "Windows says this session is ending";
  Start({Target});
  AwaitStartWaitedOn(1);
}

// The error mode a start report gives ("errormode=E", hexadecimal); none where it gives none.
std::optional<unsigned long> ErrorModeOf(const std::string& Report) {
  const std::size_t At = Report.find("errormode=");
  if (At == std::string::npos) return std::nullopt;
  return std::strtoul(Report.c_str() + At + 10, nullptr, 16);
}

// A program that crashes is started again back to back: the watchdog's error mode, which the
// program inherits, has SEM_NOGPFAULTERRORBOX, so Windows ends it at once instead of holding it
// in the error-reporting dialog until someone clicks. Wine passes no error mode on to a
// program it starts: there only the relaunch can be seen.
TEST_F(Watchdog, CrashingTargetIsStartedAgainWithoutWaitingInACrashDialog) {
  WriteFile(Target + ".crash", "");
  // Apart from the watchdog's own output, which stays empty: Wine's debugger reports each crash
  // on the console the program shares.
  Start({Target}, "", Dir / "crashes.out");
  ASSERT_NE(AwaitLoggedStart(Target, 3), 0u) << "started again after each crash";
  const std::string Report = Starts()[0].Given;
  const std::optional<unsigned long> Mode = ErrorModeOf(Report);
  ASSERT_TRUE(Mode) << Report;
  if ((*Mode & SEM_NOGPFAULTERRORBOX) != 0) return;
  // Whether this Windows passes an error mode on at all: a copy started by us, with the flag.
  const UINT Ours = SetErrorMode(0);
  SetErrorMode(Ours | SEM_NOGPFAULTERRORBOX);
  const std::string Probe = CopyExecutable(Target, Dir / "probe.exe");
  Guard.Spawn(Quoted(Probe));
  SetErrorMode(Ours);
  ASSERT_NE(AwaitLoggedStart(Probe, 1), 0u);
  const std::string Probed = ReadStarts(Probe)[0].Given;
  const std::optional<unsigned long> ProbedMode = ErrorModeOf(Probed);
  if (!ProbedMode || (*ProbedMode & SEM_NOGPFAULTERRORBOX) == 0)
    GTEST_SKIP() << "cannot tell on this Windows: a program started with SEM_NOGPFAULTERRORBOX set reads errormode="
                 << std::hex << ProbedMode.value_or(0) << " (as under Wine)";
  FAIL() << "the program inherited error mode " << std::hex << *Mode << ", without SEM_NOGPFAULTERRORBOX (2); a "
         << "program started by this test with it reads: " << Probed;
}

// What the shipped program gives the program it starts: the show command SW_SHOWNORMAL through
// STARTF_USESHOWWINDOW, the watchdog's own console rather than one of its own, and the
// watchdog's inheritable handles.
TEST_F(Watchdog, StartedTargetGetsTheShowCommandTheWatchdogsConsoleAndItsInheritableHandles) {
  // A console of our own, which the watchdog shares, so that its being passed on can be seen.
  const ConsoleOfOurOwn OwnConsole;
  ASSERT_TRUE(OwnConsole.Made);
  SECURITY_ATTRIBUTES Inheritable{sizeof Inheritable, nullptr, TRUE};
  const HANDLE Shared = CreateEventA(&Inheritable, TRUE, FALSE, nullptr);
  char Value[32];
  std::snprintf(Value, sizeof Value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Shared)));
  SetEnvironmentVariableA("TARGET_SIGNAL", Value);
  Start({Target});
  SetEnvironmentVariableA("TARGET_SIGNAL", nullptr);
  const unsigned long Started = AwaitStartWaitedOn(1);
  const std::string Report = Starts()[0].Given;
  EXPECT_NE(Report.find("flags=1 show=1 "), std::string::npos) << Report;
  std::set<std::string> Attached;
  std::istringstream Console(Report.substr(Report.find("console=") + 8));
  for (std::string Pid; std::getline(Console, Pid, ',');) Attached.insert(Pid);
  EXPECT_TRUE(Attached.contains(std::to_string(WatchdogPid)) && Attached.contains(std::to_string(Started)))
      << "the program shares the watchdog's console: " << Report;
  EXPECT_EQ(WaitForSingleObject(Shared, 0), WAIT_OBJECT_0) << "the watchdog's inheritable handle reaches it";
  CloseHandle(Shared);
}

// Normal priority, whatever the watchdog's own. Wine starts every program at normal priority
// whatever it is asked, so there a program started at another one cannot be told: the case
// says so rather than pass.
TEST_F(Watchdog, StartedTargetRunsAtNormalPriority) {
  const std::string Probe = CopyExecutable(TargetProgram(), Dir / "probe.exe");
  WriteFile(Probe + ".quick", "");
  STARTUPINFOA Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Created{};
  std::string Line = Quoted(Probe);
  ASSERT_TRUE(CreateProcessA(nullptr, Line.data(), nullptr, nullptr, FALSE, BELOW_NORMAL_PRIORITY_CLASS, nullptr,
                             nullptr, &Startup, &Created));
  CloseHandle(Created.hThread);
  WaitForSingleObject(Created.hProcess, 30000);
  CloseHandle(Created.hProcess);
  const std::vector<TargetStart> Probed = ReadStarts(Probe);
  ASSERT_EQ(Probed.size(), 1u);
  if (Probed[0].Given.find("priority=4000 ") == std::string::npos)
    GTEST_SKIP() << "cannot tell on this Windows: a program started at below-normal priority reads "
                 << Probed[0].Given.substr(Probed[0].Given.find("priority="),
                                           Probed[0].Given.find(" console=") - Probed[0].Given.find("priority="))
                 << " (as under Wine)";
  Start({Target});
  AwaitStartWaitedOn(1);
  EXPECT_NE(Starts()[0].Given.find("priority=20 "), std::string::npos)
      << "the program runs at another priority than normal (20): " << Starts()[0].Given;
}

// What the console this test runs in shows, and where its cursor is; empty where there is no
// console to read (Wine started without a terminal has none).
std::string ConsoleShows() {
  const HANDLE Screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO Info{};
  std::string Text;
  if (Screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(Screen, &Info)) {
    Text.resize(static_cast<std::size_t>(Info.dwSize.X) * static_cast<std::size_t>(Info.dwSize.Y));
    DWORD Read = 0;
    if (!ReadConsoleOutputCharacterA(Screen, Text.data(), static_cast<DWORD>(Text.size()), COORD{0, 0}, &Read))
      Read = 0;
    // Row by row, without trailing blanks or blank rows at the end.
    std::string Rows;
    for (std::size_t At = 0; At < Read; At += static_cast<std::size_t>(Info.dwSize.X)) {
      std::string Row = Text.substr(At, static_cast<std::size_t>(Info.dwSize.X));
      Row.erase(Row.find_last_not_of(' ') + 1);
      Rows += Row + '\n';
    }
    Rows.erase(Rows.find_last_not_of('\n') + 1);
    if (Read > 0)
      Text = Rows + "\n(cursor at " + std::to_string(Info.dwCursorPosition.X) + "," +
             std::to_string(Info.dwCursorPosition.Y) + ")";
    else
      Text.clear();
  }
  if (Screen != INVALID_HANDLE_VALUE) CloseHandle(Screen);
  return Text;
}

// A console shows at once what a program writes there, where a file gets it only once the C
// runtime flushes: the watchdog in this console, cycling on a program that ends at once, leaves
// it as it was.
TEST_F(Watchdog, NothingAppearsInItsConsoleAsItCycles) {
  const std::string Before = ConsoleShows();
  if (Before.empty()) GTEST_SKIP() << "cannot tell on this Windows: no console to read (Wine without a terminal)";
  WriteFile(Target + ".quick", "");
  Start({Target}, "", "CONOUT$");
  ASSERT_NE(AwaitLoggedStart(Target, 5), 0u);
  const std::string After = ConsoleShows();
  EXPECT_TRUE(Before == After) << "the console changed as the watchdog ran; it shows:\n" << After;
}

// Ctrl+C in the console the watchdog shares with its program ends both, as README.txt says. A
// program started in a process group of its own has Ctrl+C turned off, and would run on
// unwatched. In a console of the test's own: Ctrl+C reaches every process of a console.
TEST_F(Watchdog, CtrlCInItsConsoleEndsItAndItsProgram) {
  const ConsoleOfOurOwn OwnConsole;
  ASSERT_TRUE(OwnConsole.Made);
  Start({Target});
  const HANDLE Program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, AwaitStartWaitedOn(1));
  ASSERT_NE(Program, nullptr);
  SetConsoleCtrlHandler(nullptr, TRUE);  // not this test
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(WaitUntil([&] { return ExitCode(Program) != STILL_ACTIVE; }))
      << "the program runs on after Ctrl+C: it does not get it";
  EXPECT_TRUE(WaitUntil([&] { return Guard.ExitStatus(WatchdogPid) != -1; })) << "the watchdog runs on after Ctrl+C";
  CloseHandle(Program);
}

// A listed copy the watchdog may not open (another user's, an elevated one; here the watchdog
// itself, listed under the name it is given) is looked for again after the pause, not at once:
// while it is listed the watchdog sleeps, and uses next to no CPU.
TEST_F(Watchdog, ListedCopyItMayNotOpenIsLookedForAgainAfterThePause) {
  const std::string Own = WatchdogProgram().substr(WatchdogProgram().find_last_of('\\') + 1);
  Start({CopyExecutable(TargetProgram(), Dir / Own)});
  Sleep(1000);  // past its start-up
  const std::uint64_t Before = CpuMilliseconds(WatchdogPid);
  constexpr std::uint64_t Window = 4000;
  Sleep(static_cast<DWORD>(Window));
  const std::uint64_t Used = CpuMilliseconds(WatchdogPid) - Before;
  EXPECT_LT(Used, Window / 10) << "the watchdog used " << Used << " ms of CPU in " << Window
                               << " ms: it looks again at once instead of pausing";
  EXPECT_TRUE(ReadStarts(Dir / Own).empty()) << "a copy named like the listed one was started";
  EXPECT_EQ(Guard.ExitStatus(WatchdogPid), -1);
}

TEST_F(Watchdog, TargetThatEndsIsStartedAgainAndNoHandleOutlivesItsCycle) {
  Start({Target});
  Kill(AwaitStartWaitedOn(1));
  AwaitStartWaitedOn(2);
  const std::size_t Handles = SettledHandleCount(WatchdogPid);
  for (std::size_t Count = 2; Count <= 6; ++Count) Kill(AwaitStartWaitedOn(Count));
  AwaitStartWaitedOn(7);
  EXPECT_TRUE(WaitUntil([&] { return SettledHandleCount(WatchdogPid) == Handles; }))
      << Handles << " handles after the second start, " << SettledHandleCount(WatchdogPid) << " after the seventh";
}

// As an administrator would end it; exactly one copy comes back. (Wine's tasklist.exe lists
// nothing, so starts are counted.)
TEST_F(Watchdog, CopyEndedByTaskkillComesBackOnce) {
  Start({Target});
  const unsigned long First = AwaitStartWaitedOn(1);
  const std::string Name = Target.substr(Target.find_last_of('\\') + 1);
  const HANDLE Taskkill = Guard.Spawn("taskkill.exe /F /IM " + Name, Dir / "taskkill.out");
  ASSERT_TRUE(WaitUntil([&] { return ExitCode(Taskkill) != STILL_ACTIVE; }));
  EXPECT_EQ(ExitCode(Taskkill), 0u) << ReadFile(Dir / "taskkill.out");
  EXPECT_NE(AwaitStartWaitedOn(2), First);
  ExpectNoStartBeyond(2);
}

// Windows drops trailing dots and blanks from a path's last part, so "app.exe ." names
// app.exe; the dot is still the program's argument.
TEST_F(Watchdog, ArgumentThatWindowsWouldFoldIntoThePathReachesTheProgram) {
  Start({Target + " . -x"});
  AwaitStartWaitedOn(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{".", "-x"}));
}

// The file that was checked is started, never a folder named like the program beside it.
TEST_F(Watchdog, PathWithoutExtensionStartsTheProgramBesideAFolderOfItsName) {
  const std::string Stem = Target.substr(0, Target.size() - 4);
  std::filesystem::create_directory(Stem);
  Start({Stem + " -y"});
  AwaitStartWaitedOn(1);
  EXPECT_EQ(Starts()[0].Arguments, (std::vector<std::string>{"-y"}));
}

// Where the ANSI code page cannot hold a character of the path, Windows hands the watchdog "?"
// or a look-alike; that text is never started nor adopted. These run in code page 1252 and,
// registered again with a Japanese locale, in 932.
class Spelling : public Watchdog {
 protected:
  std::wstring Unique = Wide(std::to_string(std::random_device()()) + ".exe");

  void SetUp() override {
    if (GetACP() != CodePage())
      GTEST_SKIP() << "for code page " << CodePage() << ", not " << GetACP() << " (Wine takes it from LC_ALL's locale)";
  }
  virtual UINT CodePage() const = 0;

  void StartWide(const std::wstring& Path) {
    WatchdogPid =
        GetProcessId(Guard.Spawn(Wide(Quoted(WatchdogProgram())) + L" \"" + Path + L"\"", Dir / "watchdog.out"));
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
  EXPECT_EQ(Guard.ExitStatus(WatchdogPid), -1);
}

TEST_F(SpellingIn1252, QuestionMarkNameAdoptsNothing) {
  // Both names come through the code page as "?" and the same digits.
  const HANDLE Other = RunCopyAt(Wide(Dir.Path) + L"\\\x8a9e" + Unique);
  StartWide(Wide(Dir.Path) + L"\\\x8868" + Unique);
  EXPECT_TRUE(HoldsFor([&] { return !WaitedOnBy(WatchdogPid).contains(GetProcessId(Other)); }, 3s))
      << "an unrelated program was adopted";
  EXPECT_EQ(ExitCode(Other), STILL_ACTIVE) << "the unrelated program ran all along";
  EXPECT_EQ(Guard.ExitStatus(WatchdogPid), -1);
}

TEST_F(SpellingIn932, SecondByteOfACharacterIsNoLetter) {
  // Katakana a and di: 83 41 and 83 61, the same but for the case of an ASCII letter's value.
  const HANDLE Other = RunCopyAt(Wide(Dir.Path) + L"\\\x30a2" + Unique);
  Target = Ansi(CopyTo(Wide(Dir.Path) + L"\\\x30c2" + Unique));
  StartWide(Wide(Target));
  AwaitStartWaitedOn(1);
  EXPECT_FALSE(WaitedOnBy(WatchdogPid).contains(GetProcessId(Other)));
}

}  // namespace
