// Lookup and launch against the real platform, with real processes: what holds alike on Linux
// and on Windows. What one platform alone has (Linux paths and descriptors; Windows names,
// consoles and show commands) is in its own file beside.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/process_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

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
  const std::string CommandLine = Filled(GetParam().CommandLine, {{"{dir}", Dir.Path}, {"{ext}", ProgramName("")}});
  const auto Before = OwnHoldings();
  EXPECT_EQ(StartProcess(CommandLine, SW_SHOWNORMAL), nullptr);
  EXPECT_EQ(OwnHoldings(), Before) << "nothing held, no child left behind";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, Refused,
    testing::ValuesIn(std::vector<RefusedCase>{
        {.Name = "MissingProgram", .CommandLine = "{dir}/absent{ext}"},
        {.Name = "MissingProgramWithArguments", .CommandLine = "{dir}/absent{ext} -x"},
        {.Name = "NotExecutable", .CommandLine = "{dir}/text.txt"},
        {.Name = "Folder", .CommandLine = "{dir}"},
        {.Name = "NotOnPath", .CommandLine = "no-such-program-anywhere{ext}"},
        {.Name = "Empty"},
        {.Name = "Blank", .CommandLine = "  \t"},
    }),
    CaseName<RefusedCase>);
// clang-format on

#ifdef _WIN32
constexpr char PathListSeparator = ';';
#else
constexpr char PathListSeparator = ':';
#endif

struct ProgramTextCase {
  std::string Name;
  // Of "{unique}", a name no other test uses, "{ext}", a program's file name's end, and "{dir}";
  // the current folder is its "bin", which PATH names first.
  std::string OnDisk = {};
  std::string Given = {};
  bool StartsOnLinux = true;  // Linux adds no ".exe" to a name
  bool Found = true;          // the search for the text finds the copy its launch started
};

class ProgramText : public Processes, public testing::WithParamInterface<ProgramTextCase> {
 protected:
  FolderAndPathKept Kept;  // a case changes both
};

// The launch and the search decide alike which file a text names: the process a launch of a
// path alone starts is the one the search for that text finds, so it is adopted once it runs,
// never doubled. Arguments after the file are what tell one script of an interpreter from
// another: the search for such a text finds no process, not even the one its launch started.
TEST_P(ProgramText, SearchFindsTheStartedFileForAPathAloneOnly) {
  const auto& Case = GetParam();
  const std::string Stem = std::string("t").append(std::to_string(std::random_device()()));
  const Placeholders Values = {{"{unique}", Stem}, {"{ext}", ProgramName("")}, {"{dir}", Dir.Path}};
  const auto Expand = [&](const std::string& Text) { return Filled(Text, Values); };
  const std::string File = CopyTarget(Expand(Case.OnDisk));
  std::filesystem::current_path(Dir / "bin");
  SetVariable("PATH", (Dir / "bin" + PathListSeparator + Kept.Path.value_or("")).c_str());
  const std::string Given = Expand(Case.Given);
#ifndef _WIN32
  if (!Case.StartsOnLinux) {
    EXPECT_EQ(StartProcess(Given, SW_SHOWNORMAL), nullptr) << Given;
    EXPECT_EQ(FindProcessByExeName(CurrentSearchKey(Given)), 0u);
    return;
  }
#endif
  const HANDLE Process = Start(Given, File);
  ASSERT_NE(Process, nullptr) << Given;
  ASSERT_EQ(Started.size(), 1u) << Given;
  EXPECT_EQ(FindProcessByExeName(CurrentSearchKey(Given)), Case.Found ? static_cast<ProcessId>(Started[0]) : 0)
      << Given << " searched as " << CurrentSearchKey(Given);
  Kill(Started[0]);
  WaitForSingleObject(Process, INFINITE);
  CloseHandle(Process);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, ProgramText,
    testing::ValuesIn(std::vector<ProgramTextCase>{
        {.Name = "Absolute", .OnDisk = "bin/{unique}{ext}", .Given = "{dir}/bin/{unique}{ext}"},
        {.Name = "AbsoluteWithArguments", .OnDisk = "bin/{unique}{ext}", .Given = "{dir}/bin/{unique}{ext} -x", .Found = false},
        {.Name = "AbsoluteWithTrailingBlanks", .OnDisk = "bin/{unique}{ext}", .Given = "{dir}/bin/{unique}{ext} \t "},
        {.Name = "AbsoluteWithoutExtension", .OnDisk = "bin/{unique}.exe", .Given = "{dir}/bin/{unique}", .StartsOnLinux = false},
        {.Name = "AbsoluteWithoutExtensionWithArguments",
         .OnDisk = "bin/{unique}.exe",
         .Given = "{dir}/bin/{unique} -x",
         .StartsOnLinux = false,
         .Found = false},
        {.Name = "Relative", .OnDisk = "bin/sub/{unique}{ext}", .Given = "sub/{unique}{ext}"},
        {.Name = "RelativeWithArguments", .OnDisk = "bin/sub/{unique}{ext}", .Given = "sub/{unique}{ext} -x", .Found = false},
        {.Name = "RelativeWithoutExtension", .OnDisk = "bin/sub/{unique}.exe", .Given = "sub/{unique}", .StartsOnLinux = false},
        {.Name = "Bare", .OnDisk = "bin/{unique}{ext}", .Given = "{unique}{ext}"},
        {.Name = "BareWithArguments", .OnDisk = "bin/{unique}{ext}", .Given = "{unique}{ext} -x", .Found = false},
        {.Name = "BareWithoutExtension", .OnDisk = "bin/{unique}.exe", .Given = "{unique}", .StartsOnLinux = false},
        {.Name = "WithADotFolder", .OnDisk = "bin/sub/{unique}{ext}", .Given = "{dir}/bin/./sub/{unique}{ext}"},
        {.Name = "WithAFolderBack", .OnDisk = "bin/sub/{unique}{ext}", .Given = "{dir}/bin/sub/../sub/{unique}{ext}"},
    }),
    CaseName<ProgramTextCase>);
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
