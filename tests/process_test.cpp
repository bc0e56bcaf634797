// Lookup and launch against the real platform, with real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/testing.h"
#include "process/uProcess.h"
#include "tests/case_name.h"
#include "tests/support_posix.h"

namespace {

DWORD HandleCount() {
  DWORD Count = 0;
  EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &Count));
  return Count;
}

class Processes : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;

  std::string Target(const std::string& Name = "target") { return CopyExecutable(TARGET_PROGRAM, Dir / Name); }

  // Runs a copy and waits until it is running its main.
  pid_t Run(const std::string& Path) {
    const std::size_t Before = ReadStarts(Path).size();
    const pid_t Pid = Guard.Spawn({Path});
    AwaitStart(Path, Before + 1);
    return Pid;
  }

  // Starts through the routine under test; the handle is the caller's to close.
  HANDLE Start(const std::string& CommandLine, const std::string& LoggedBy) {
    const std::size_t Before = ReadStarts(LoggedBy).size();
    const HANDLE Process = StartProcess(CommandLine, SW_SHOWNORMAL);
    if (Process != nullptr)
      if (const auto Pid = static_cast<pid_t>(AwaitStart(LoggedBy, Before + 1)); Pid != 0) Guard.Watch(Pid);
    return Process;
  }
};

struct LookupCase {
  std::string Name;
  std::string Key;  // "$" stands for the target's full path, "@" for a number unique to the run
  bool Found;
};

class Lookup : public Processes, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheRunningTargetByName) {
  // A colon in the folder name gives the listed path a file-name part, as on Windows; the
  // number keeps it apart from the targets of tests running beside this one.
  const std::string Unique = std::to_string(getpid());
  const std::string Path = Target("x:Tool" + Unique + "\xc3\xa9");
  const pid_t Pid = Run(Path);
  std::string Key = GetParam().Key;
  if (Key.find('$') != std::string::npos) Key.replace(Key.find('$'), 1, Path);
  if (Key.find('@') != std::string::npos) Key.replace(Key.find('@'), 1, Unique);
  EXPECT_EQ(FindProcessByExeName(Key), GetParam().Found ? static_cast<ProcessId>(Pid) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::ValuesIn(std::vector<LookupCase>{
        {"WholePath", "$", true},
        {"FileNamePart", "Tool@\xc3\xa9", true},
        {"OtherAsciiCase", "tOOL@\xc3\xa9", true},
        {"OtherNonAsciiCase", "Tool@\xc3\x89", false},
        {"Prefix", "Tool@", false},
        {"Empty", "", false},
        {"Absent", "NoSuchProgram.exe", false},
    }),
    CaseName<LookupCase>);

TEST_F(Processes, WholePathInOtherAsciiCaseFindsTheTarget) {
  const std::string Path = Target("CasedName");
  const pid_t Pid = Run(Path);
  EXPECT_EQ(FindProcessByExeName(UpperAscii(Path)), static_cast<ProcessId>(Pid));
}

TEST_F(Processes, FirstOfSeveralInListingOrder) {
  const std::string Path = Target();
  std::vector<pid_t> Pids = {Run(Path), Run(Path), Run(Path)};
  EXPECT_EQ(FindProcessByExeName(Path), static_cast<ProcessId>(*std::min_element(Pids.begin(), Pids.end())));
}

TEST_F(Processes, StartedProcessRunsAndOnlyItsHandleIsHandedBack) {
  const std::string Path = Target();
  const DWORD Before = HandleCount();
  const HANDLE Process = Start(Path, Path);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(HandleCount(), Before + 1);
  EXPECT_EQ(WaitForSingleObject(Process, 0), WAIT_TIMEOUT);
  const pid_t Pid = ReadStarts(Path).back().Pid;
  EXPECT_EQ(FindProcessByExeName(Path), static_cast<ProcessId>(Pid));
  kill(Pid, SIGUSR1);
  EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(IsAlive(Pid)) << "reaped by the wait";
  EXPECT_TRUE(CloseHandle(Process));
  EXPECT_EQ(HandleCount(), Before);
}

TEST_F(Processes, SameCommandLineTwiceGivesTwoIndependentProcesses) {
  const std::string Path = Target();
  const HANDLE First = Start(Path, Path);
  const HANDLE Second = Start(Path, Path);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  const auto Starts = ReadStarts(Path);
  ASSERT_EQ(Starts.size(), 2u);
  EXPECT_NE(Starts[0].Pid, Starts[1].Pid);
  kill(Starts[0].Pid, SIGKILL);
  EXPECT_EQ(WaitForSingleObject(First, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Second, 0), WAIT_TIMEOUT);
  CloseHandle(First);
  CloseHandle(Second);
}

TEST_F(Processes, PathWithSpacesStartsThatFileNotAPrefix) {
  const std::string Path = Target("my app/target");
  const std::string Decoy = Target("my");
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

TEST_F(Processes, StartedProgramGetsOnlyInheritableDescriptorsAndOurDirectory) {
  const std::string Path = Target();
  const std::string Other = Target("other");
  const HANDLE Held = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(Run(Other)));
  ASSERT_NE(Held, nullptr);
  const HANDLE Process = Start(Path, Path);
  ASSERT_NE(Process, nullptr);
  const TargetStart Started = ReadStarts(Path).back();
  EXPECT_EQ(DescriptorSet(Started.Given), InheritableDescriptors());
  EXPECT_EQ(Started.Directory, std::filesystem::current_path().string());
  CloseHandle(Process);
  CloseHandle(Held);
}

struct RefusedCase {
  std::string Name;
  std::string CommandLine;  // "$" stands for the scratch folder
};

class Refused : public Processes, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, StartGivesZeroAndLeavesNothing) {
  WriteFile(Dir / "text.txt", "not a program\n", 0644);
  WriteFile(Dir / "garbage", "\x01\x02not an executable format\n", 0755);
  std::string CommandLine = GetParam().CommandLine;
  if (CommandLine.find('$') != std::string::npos) CommandLine.replace(CommandLine.find('$'), 1, Dir.Path);
  const DWORD Before = HandleCount();
  const std::size_t Descriptors = OpenDescriptorCount();
  EXPECT_EQ(StartProcess(CommandLine, SW_SHOWNORMAL), nullptr);
  EXPECT_EQ(HandleCount(), Before);
  EXPECT_EQ(OpenDescriptorCount(), Descriptors);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Launch, Refused,
    testing::ValuesIn(std::vector<RefusedCase>{
        {"MissingProgram", "$/absent"},
        {"MissingProgramWithArguments", "$/absent -x"},
        {"NotExecutable", "$/text.txt"},
        {"NotAProgram", "$/garbage"},
        {"Folder", "$"},
        {"NotOnPath", "no-such-program-anywhere"},
        {"Empty", ""},
        {"Blank", "  \t"},
    }),
    CaseName<RefusedCase>);

TEST_F(Processes, NothingLeaksAcrossManyCalls) {
  const std::string Path = Target();
  WriteFile(Path + ".quick", "");
  const DWORD Handles = HandleCount();
  const std::size_t Descriptors = OpenDescriptorCount();
  for (int I = 0; I < 200; ++I) {
    EXPECT_EQ(FindProcessByExeName(Dir / "absent"), 0u);
    const HANDLE Process = StartProcess(Path, SW_SHOWNORMAL);
    ASSERT_NE(Process, nullptr);
    EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(Process));
  }
  EXPECT_EQ(ReadStarts(Path).size(), 200u);
  EXPECT_EQ(HandleCount(), Handles);
  EXPECT_EQ(OpenDescriptorCount(), Descriptors);
  EXPECT_EQ(UnreapedChildren(), 0u);
}

}  // namespace
