// Lookup and launch against the real platform, with real processes: what holds alike on Linux
// and on Windows. What one platform alone has (Linux paths and descriptors; Windows names,
// consoles and show commands) is in its own file beside.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/process_fixture.h"

namespace {

TEST_F(Processes, FirstOfSeveralInListingOrder) {
  const std::string Path = Target();
  const std::set<SystemPid> Copies = {Run(Path), Run(Path), Run(Path)};
  ASSERT_EQ(Copies.size(), 3u);
  // The first of them that a listing of the platform's own shows.
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(Snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  DWORD First = 0;
  for (BOOL More = Process32First(Snapshot, &Entry); More && First == 0; More = Process32Next(Snapshot, &Entry))
    if (Copies.contains(static_cast<SystemPid>(Entry.th32ProcessID))) First = Entry.th32ProcessID;
  CloseHandle(Snapshot);
  ASSERT_NE(First, 0u);
  EXPECT_EQ(FindProcessByExeName(SearchKey(Path)), First);
}

TEST_F(Processes, StartedProcessRunsAndOnlyItsHandleIsHandedBack) {
  const std::string Path = Target();
  const auto Before = OwnHoldings();
  const HANDLE Process = Start(Path, Path);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(OwnHoldings().at("handles"), Before.at("handles") + 1) << "the thread handle was released";
  EXPECT_EQ(WaitForSingleObject(Process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(FindProcessByExeName(SearchKey(Path)), static_cast<ProcessId>(Started.back()));
  Kill(Started.back());
  EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(Process));
  EXPECT_EQ(OwnHoldings(), Before);
}

TEST_F(Processes, SameCommandLineTwiceGivesTwoIndependentProcesses) {
  const std::string Path = Target();
  const HANDLE First = Start(Path, Path);
  const HANDLE Second = Start(Path, Path);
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

// Given this path, the platform's own start would try the planted "my" program first.
TEST_F(Processes, PathWithSpacesStartsThatFileNotAPrefix) {
  const std::string Path = CopyTarget("my app/" + UniqueProgramName("target"));
  const std::string Decoy = CopyTarget(ProgramName("my"));
  const HANDLE Process = Start(Path, Path);
  ASSERT_NE(Process, nullptr);
  EXPECT_TRUE(ReadStarts(Path).back().Arguments.empty());
  EXPECT_TRUE(ReadStarts(Decoy).empty());
  CloseHandle(Process);
}

TEST_F(Processes, CommandLineWithArgumentsStartsWithThem) {
  const std::string Path = Target();
  const HANDLE Process = Start(Path + " -x \"a b\" c\\\"d", Path);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(ReadStarts(Path).back().Arguments, (std::vector<std::string>{"-x", "a b", "c\"d"}));
  CloseHandle(Process);
}

TEST_P(Refused, StartGivesZeroAndLeavesNothing) {
  WriteFile(Dir / "text.txt", "not a program\n", 0644);
  WriteFile(Dir / "garbage", "\x01\x02not an executable format\n", 0755);
  std::string CommandLine = GetParam().CommandLine;
  if (CommandLine.find('$') != std::string::npos) CommandLine.replace(CommandLine.find('$'), 1, Dir.Path);
  if (CommandLine.find('%') != std::string::npos) CommandLine.replace(CommandLine.find('%'), 1, ProgramName(""));
  const auto Before = OwnHoldings();
  EXPECT_EQ(StartProcess(CommandLine, SW_SHOWNORMAL), nullptr);
  EXPECT_EQ(OwnHoldings(), Before) << "nothing held, no child left behind";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, Refused,
    testing::ValuesIn(std::vector<RefusedCase>{
        {"MissingProgram", "$/absent%"},
        {"MissingProgramWithArguments", "$/absent% -x"},
        {"NotExecutable", "$/text.txt"},
        {"Folder", "$"},
        {"NotOnPath", "no-such-program-anywhere%"},
        {"Empty", ""},
        {"Blank", "  \t"},
    }),
    CaseName<RefusedCase>);
// clang-format on

// A leak of one handle, descriptor or child a call shows as a count that grows.
TEST_F(Processes, NothingLeaksAcrossManyCalls) {
  const std::string Path = Target();
  WriteFile(Path + ".quick", "");
  const auto Before = OwnHoldings();
  for (int I = 0; I < 50; ++I) {
    EXPECT_EQ(FindProcessByExeName(SearchKey(Dir / ProgramName("absent"))), 0u);
    const HANDLE Process = StartProcess(Path, SW_SHOWNORMAL);
    ASSERT_NE(Process, nullptr) << "start " << I;
    EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(Process));
  }
  EXPECT_EQ(ReadStarts(Path).size(), 50u);
  EXPECT_EQ(OwnHoldings(), Before);
}

}  // namespace
