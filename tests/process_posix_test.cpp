// Lookup and launch against the real platform, with real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/standin.h"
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
  std::string Key;  // "$" stands for the scratch folder, "@" for a number unique to the run
  bool Found;
};
// A failure names the case, not its bytes.
void PrintTo(const LookupCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Lookup : public Processes, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheRunningTargetByItsWholePath) {
  // ":" and "\\" in the path are ordinary characters on Linux, never the start of a file name
  // that another user's program could take; the number keeps the target apart from those of
  // tests running beside this one.
  const std::string Unique = std::to_string(getpid());
  const pid_t Pid = Run(Target("x:a\\Tool" + Unique + "\xc3\xa9"));
  std::string Key = GetParam().Key;
  if (Key.find('$') != std::string::npos) Key.replace(Key.find('$'), 1, Dir.Path);
  if (Key.find('@') != std::string::npos) Key.replace(Key.find('@'), 1, Unique);
  EXPECT_EQ(FindProcessByExeName(Key), GetParam().Found ? static_cast<ProcessId>(Pid) : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::ValuesIn(std::vector<LookupCase>{
        {"WholePath", "$/x:a\\Tool@\xc3\xa9", true},
        {"OtherAsciiCase", "$/X:A\\tOOL@\xc3\xa9", false},
        {"OtherNonAsciiCase", "$/x:a\\Tool@\xc3\x89", false},
        {"PartAfterTheColon", "a\\Tool@\xc3\xa9", false},
        {"PartAfterTheBackslash", "Tool@\xc3\xa9", false},
        {"Prefix", "$/x:a\\Tool@", false},
        {"Empty", "", false},
        {"Absent", "NoSuchProgram.exe", false},
    }),
    CaseName<LookupCase>);
// clang-format on

// Linux paths are case-sensitive: the same path in other letters is another file.
TEST_F(Processes, WholePathInOtherAsciiCaseIsAnotherFile) {
  const std::string Path = Target("CasedName");
  Run(Path);
  EXPECT_EQ(FindProcessByExeName(UpperAscii(Path)), 0u);
}

// A listed text holds at most 260 bytes, with no terminating zero when it fills them: then it
// was cut, and names no program, not even one whose path is those 260 bytes.
TEST_F(Processes, PathOf259BytesIsFoundAndOneOf260IsNot) {
  std::string Folder = Dir.Path;
  while (Folder.size() < 200) Folder += "/" + std::string(40, 'd');
  const std::string Fitting = Folder + "/" + std::string(258 - Folder.size(), 't');
  const std::string Filling = Fitting + "u";
  ASSERT_EQ(Fitting.size(), 259u);
  const auto Relative = [&](const std::string& Path) { return Path.substr(Dir.Path.size() + 1); };
  const pid_t Pid = Run(Target(Relative(Fitting)));
  const pid_t Other = Run(Target(Relative(Filling) + "-other"));
  EXPECT_EQ(FindProcessByExeName(Fitting), static_cast<ProcessId>(Pid));
  EXPECT_EQ(FindProcessByExeName(Filling), 0u) << Other << " is listed by its first 260 bytes, which are these";
  Run(Target(Relative(Filling)));
  EXPECT_EQ(FindProcessByExeName(Filling), 0u);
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

// Linux folds nothing out of a path: each of these names the program, and the file a user
// could plant where the text's first blank falls is never started in its place.
TEST_F(Processes, LinuxPathWithDotFoldersAfterABlankStartsThatFileNotAPrefix) {
  const std::string Path = Target("my app/target");
  const std::string Decoy = Target("my");
  std::size_t Count = 0;
  for (const std::string& Given : {Dir / "my app/./target", Dir / "my app/../my app/target"}) {
    const HANDLE Process = StartProcess(Given, SW_SHOWNORMAL);
    ASSERT_NE(Process, nullptr) << Given;
    CloseHandle(Process);
    ++Count;
    // Whichever started, rightly or not, is ended by the test.
    WaitUntil([&] {
      std::size_t Seen = 0;
      for (const std::string& Started : {Path, Decoy}) {
        const std::vector<TargetStart> Starts = ReadStarts(Started);
        for (const TargetStart& Start : Starts) Guard.Watch(static_cast<pid_t>(Start.Pid));
        Seen += Starts.size();
      }
      return Seen == Count;
    });
  }
  EXPECT_EQ(ReadStarts(Path).size(), 2u);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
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

TEST_F(Processes, EndedChildIsReapedWhenItsHandleIsClosedUnwaited) {
  const std::string Path = Target();
  WriteFile(Path + ".quick", "");
  const HANDLE Process = Start(Path, Path);
  ASSERT_NE(Process, nullptr);
  const auto Pid = static_cast<pid_t>(ReadStarts(Path).back().Pid);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Pid); }));
  EXPECT_EQ(UnreapedChildren(), 1u);
  EXPECT_TRUE(CloseHandle(Process));
  EXPECT_EQ(UnreapedChildren(), 0u);
}

struct SearchCase {
  std::string Name;
  std::vector<std::string> Copies;        // where the program lies: "here", "early" or "path"
  std::string Started;                    // which copy starts; none when empty
  std::string NotExecutable = {};         // the copy there has no execute permission
  std::vector<std::string> Planted = {};  // empty files in the current folder; "$" stands for the name
  std::string Arguments = {};             // after the name on the command line
  bool PathUnset = false;
};
// A failure names the case, not its bytes.
void PrintTo(const SearchCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Search : public Processes, public testing::WithParamInterface<SearchCase> {};

// A name without a folder is looked up as execvp does: in PATH alone ("early", then "path"),
// skipping what is not an executable file, and never in the current folder ("here"), where
// anybody may have planted it, nor what is planted there changes which program starts. Without
// PATH, the system's default path holds no current folder.
TEST_P(Search, NameWithoutAFolderStartsTheFirstFoundInPath) {
  const std::string Name = "prog" + std::to_string(getpid());
  for (const std::string& Folder : GetParam().Copies) Target(Folder + "/" + Name);
  if (!GetParam().NotExecutable.empty())
    std::filesystem::permissions(Dir / GetParam().NotExecutable + "/" + Name, std::filesystem::perms::owner_read);
  std::filesystem::create_directories(Dir / "here");
  for (std::string Planted : GetParam().Planted)
    WriteFile(Dir / "here/" + Planted.replace(Planted.find('$'), 1, Name), "", 0755);
  ASSERT_EQ(chdir((Dir / "here").c_str()), 0);
  const char* Before = std::getenv("PATH");
  const std::string Saved = Before != nullptr ? Before : "";
  ASSERT_EQ(GetParam().PathUnset ? unsetenv("PATH") : setenv("PATH", (Dir / "early:" + Dir / "path").c_str(), 1), 0);
  const std::string Started = GetParam().Started.empty() ? "" : Dir / GetParam().Started + "/" + Name;
  const HANDLE Process = StartProcess(Name + GetParam().Arguments, SW_SHOWNORMAL);
  setenv("PATH", Saved.c_str(), 1);
  EXPECT_EQ(Process != nullptr, !Started.empty());
  // Whichever copy started, wrongly or not, is ended by the test.
  // Each read both registers what started and tells whether the expected copy has: a start seen
  // only by a second read would be left running.
  if (Process != nullptr)
    WaitUntil(
        [&] {
          bool Seen = false;
          for (const std::string& Folder : GetParam().Copies) {
            const std::vector<TargetStart> Starts = ReadStarts(Dir / Folder + "/" + Name);
            for (const TargetStart& Start : Starts) Guard.Watch(static_cast<pid_t>(Start.Pid));
            Seen = Seen || (Folder == GetParam().Started && !Starts.empty());
          }
          return Seen;
        },
        std::chrono::seconds(5));
  for (const std::string& Folder : GetParam().Copies)
    EXPECT_EQ(ReadStarts(Dir / Folder + "/" + Name).size(), Folder == GetParam().Started ? 1u : 0u) << Folder;
  if (Process != nullptr) CloseHandle(Process);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, Search,
    testing::ValuesIn(std::vector<SearchCase>{
        {"PathBeforeCurrentFolder", {"here", "path"}, "path"},
        {"CurrentFolderOnly", {"here"}, ""},
        {"PathOnly", {"path"}, "path"},
        {"FirstFolderOfPath", {"early", "path"}, "early"},
        {"NotExecutableSkipped", {"early", "path"}, "path", "early"},
        {"Nowhere", {}, ""},
        {"EmptyProgramWithExtensionInCurrentFolder", {"path"}, "path", "", {"$.exe"}},
        {"EmptyFileNamedWithTheArgumentsInCurrentFolder", {"path"}, "path", "", {"$ 5"}, " 5"},
        {"PathUnsetNeverSearchesTheCurrentFolder", {"here"}, "", "", {}, "", true},
    }),
    CaseName<SearchCase>);
// clang-format on

struct RefusedCase {
  std::string Name;
  std::string CommandLine;  // "$" stands for the scratch folder
};
// A failure names the case, not its bytes.
void PrintTo(const RefusedCase& Case, std::ostream* Out) { *Out << Case.Name; }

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

// clang-format off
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
// clang-format on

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
