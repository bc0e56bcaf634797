// Lookup and launch against the real Windows API, with real processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process/uProcess.h"
#include "tests/case_name.h"
#include "tests/support_windows.h"

namespace {

class Processes : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;
  std::string Name = "Tool" + std::to_string(std::random_device()()) + ".exe";
  std::string Target = CopyExecutable(BesideUs("test_target.exe"), Dir / Name);
  std::vector<unsigned long> Started;

  std::size_t OwnHandles() const { return HandleCount(GetCurrentProcessId()); }

  // Starts through the routine under test; the handle is the caller's to close.
  HANDLE Start(const std::string& CommandLine, const std::string& LoggedBy) {
    const std::size_t Before = ReadStarts(LoggedBy).size();
    const HANDLE Process = StartProcess(CommandLine, SW_SHOWNORMAL);
    if (Process != nullptr) {
      Started.push_back(AwaitStart(LoggedBy, Before + 1));
      Guard.Hold(Started.back());
    }
    return Process;
  }
};

struct LookupCase {
  std::string Name;
  std::string Key;  // "$" stands for the target's file name, "%" for it without ".exe"
  bool Found;
};
// A failure names the case, not its bytes.
void PrintTo(const LookupCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Lookup : public Processes, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheRunningTargetByName) {
  Guard.Spawn(Quoted(Target));
  const unsigned long Pid = AwaitStart(Target, 1);
  std::string Key = GetParam().Key;
  if (Key.find('$') != std::string::npos) Key.replace(Key.find('$'), 1, Name);
  if (Key.find('%') != std::string::npos) Key.replace(Key.find('%'), 1, Name.substr(0, Name.size() - 4));
  EXPECT_EQ(FindProcessByExeName(Key), GetParam().Found ? Pid : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::ValuesIn(std::vector<LookupCase>{
        {"FileName", "$", true},
        {"Prefix", "Tool", false},
        {"WithoutExtension", "%", false},
        {"TrailingDot", "$.", false},
        {"Empty", "", false},
    }),
    CaseName<LookupCase>);
// clang-format on

TEST_F(Processes, NameInOtherAsciiCaseFindsTheTarget) {
  Guard.Spawn(Quoted(Target));
  const unsigned long Pid = AwaitStart(Target, 1);
  EXPECT_EQ(FindProcessByExeName(UpperAscii(Name)), Pid);
}

TEST_F(Processes, FirstOfSeveralInListingOrder) {
  for (int I = 0; I < 3; ++I) {
    Guard.Spawn(Quoted(Target));
    AwaitStart(Target, static_cast<std::size_t>(I) + 1);
  }
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  DWORD First = 0;
  for (BOOL More = Process32First(Snapshot, &Entry); More && First == 0; More = Process32Next(Snapshot, &Entry))
    if (_stricmp(Entry.szExeFile, Name.c_str()) == 0) First = Entry.th32ProcessID;
  CloseHandle(Snapshot);
  ASSERT_NE(First, 0u);
  EXPECT_EQ(FindProcessByExeName(Name), First);
}

TEST_F(Processes, StartedProcessRunsAndOnlyItsHandleIsHandedBack) {
  const std::size_t Before = OwnHandles();
  const HANDLE Process = Start(Target, Target);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(OwnHandles(), Before + 1) << "the thread handle was released";
  EXPECT_EQ(GetProcessId(Process), Started.back());
  EXPECT_EQ(WaitForSingleObject(Process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(FindProcessByExeName(Name), Started.back());
  Kill(Started.back());
  EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(Process));
  EXPECT_EQ(OwnHandles(), Before);
}

// What the started program reports of its start. Wine 8 gives every program normal priority
// whatever CreateProcessA asks, so a wrong priority class is caught on Linux, not here.
TEST_F(Processes, StartedProgramGetsTheShowCommandOurConsoleAndOnlyInheritableHandles) {
  // A console of our own, so that sharing it can be told from having none or a new one.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  SECURITY_ATTRIBUTES Inheritable{sizeof Inheritable, nullptr, TRUE};
  const HANDLE Shared = CreateEventA(&Inheritable, TRUE, FALSE, nullptr);
  const HANDLE Private = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char Values[64];
  std::snprintf(Values, sizeof Values, "%llx %llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Shared)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Private)));
  SetEnvironmentVariableA("TARGET_SIGNAL", Values);
  const HANDLE Process = Start(Target, Target);
  SetEnvironmentVariableA("TARGET_SIGNAL", nullptr);
  ASSERT_NE(Process, nullptr);
  const std::string Report = ReadStarts(Target).back().Given;
  EXPECT_NE(Report.find("flags=1 show=1 priority=20 "), std::string::npos) << Report;
  std::set<std::string> Attached;
  std::istringstream Console(Report.substr(Report.find("console=") + 8));
  for (std::string Pid; std::getline(Console, Pid, ',');) Attached.insert(Pid);
  EXPECT_EQ(Attached, (std::set<std::string>{std::to_string(GetCurrentProcessId()), std::to_string(Started.back())}))
      << Report;
  EXPECT_EQ(WaitForSingleObject(Shared, 0), WAIT_OBJECT_0) << "an inheritable handle reaches it";
  EXPECT_EQ(WaitForSingleObject(Private, 0), WAIT_TIMEOUT) << "no other handle does";
  CloseHandle(Shared);
  CloseHandle(Private);
  CloseHandle(Process);
  // The console stays: without one, each program the later tests start would get a new
  // console of its own, which doubles what a start costs under Wine.
}

TEST_F(Processes, SameCommandLineTwiceGivesTwoIndependentProcesses) {
  const HANDLE First = Start(Target, Target);
  const HANDLE Second = Start(Target, Target);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  ASSERT_EQ(Started.size(), 2u);
  EXPECT_NE(Started[0], Started[1]);
  Kill(Started[0]);
  EXPECT_EQ(WaitForSingleObject(First, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Second, 0), WAIT_TIMEOUT);
  CloseHandle(First);
  CloseHandle(Second);
}

TEST_F(Processes, PathWithSpacesStartsThatFileNotAPrefix) {
  const std::string Spaced = CopyExecutable(Target, Dir / "my app" + "\\" + Name);
  const std::string Decoy = CopyExecutable(Target, Dir / "my.exe");
  const HANDLE Process = Start(Spaced, Spaced);
  ASSERT_NE(Process, nullptr);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
  CloseHandle(Process);
}

TEST_F(Processes, CommandLineWithArgumentsStartsWithThem) {
  const HANDLE Process = Start(Quoted(Target) + " -x \"a b\"", Target);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(ReadStarts(Target).back().Arguments, (std::vector<std::string>{"-x", "a b"}));
  CloseHandle(Process);
}

TEST_F(Processes, RefusedStartGivesZeroAndLeavesNothing) {
  WriteFile(Dir / "text.txt", "not a program\r\n");
  const std::size_t Before = OwnHandles();
  for (const std::string& CommandLine : {Dir / "absent.exe", Dir / "absent.exe -x", Dir / "text.txt", Dir.Path,
                                         std::string("no-such-program-anywhere.exe"), std::string()}) {
    EXPECT_EQ(StartProcess(CommandLine, SW_SHOWNORMAL), nullptr) << CommandLine;
    EXPECT_EQ(OwnHandles(), Before) << CommandLine;
  }
}

TEST_F(Processes, NothingLeaksAcrossManyCalls) {
  WriteFile(Target + ".quick", "");
  const std::size_t Before = OwnHandles();
  for (int I = 0; I < 50; ++I) {
    EXPECT_EQ(FindProcessByExeName("absent.exe"), 0u);
    const HANDLE Process = StartProcess(Target, SW_SHOWNORMAL);
    ASSERT_NE(Process, nullptr) << "start " << I << " failed with error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(Process));
  }
  EXPECT_EQ(ReadStarts(Target).size(), 50u);
  EXPECT_EQ(OwnHandles(), Before);
}

}  // namespace
