// Lookup and launch against real Linux processes: what Linux alone has, whole paths in any
// bytes, descriptors, reaping and PATH. What holds on every platform is in process_test.cpp.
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

#include "platform/linux/standin/standin.h"
#include "tests/platform/process_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

struct LookupCase {
  std::string Name;
  std::string Key = {};  // of "{dir}" and "{unique}", a number unique to the run
  bool Found = {};
};

class Lookup : public Processes, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheRunningTargetByItsWholePath) {
  // ":" and "\\" in the path are ordinary characters on Linux, never the start of a file name
  // that another user's program could take; the number keeps the target apart from those of
  // tests running beside this one.
  const std::string Unique = std::to_string(getpid());
  const pid_t Pid = Run(CopyTarget("x:a\\Tool" + Unique + "\xc3\xa9"));
  const std::string Key = Filled(GetParam().Key, {{"{dir}", Dir.Path}, {"{unique}", Unique}});
  EXPECT_EQ(FindProcessByExeName(Key), GetParam().Found ? static_cast<ProcessId>(Pid) : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::ValuesIn(std::vector<LookupCase>{
        {.Name = "WholePath", .Key = "{dir}/x:a\\Tool{unique}\xc3\xa9", .Found = true},
        // Linux paths are case-sensitive: the same path in other letters is another file.
        {.Name = "OtherAsciiCase", .Key = "{dir}/X:A\\tOOL{unique}\xc3\xa9"},
        {.Name = "OtherNonAsciiCase", .Key = "{dir}/x:a\\Tool{unique}\xc3\x89"},
        {.Name = "PartAfterTheColon", .Key = "a\\Tool{unique}\xc3\xa9"},
        {.Name = "PartAfterTheBackslash", .Key = "Tool{unique}\xc3\xa9"},
        {.Name = "Prefix", .Key = "{dir}/x:a\\Tool{unique}"},
        {.Name = "Empty"},
        {.Name = "Absent", .Key = "NoSuchProgram.exe"},
    }),
    CaseName<LookupCase>);
// clang-format on

// A listed text holds at most 260 bytes, with no terminating zero when it fills them: then it
// was cut, and names no program, not even one whose path is those 260 bytes.
TEST_F(Processes, PathOf259BytesIsFoundAndOneOf260IsNot) {
  std::string Folder = Dir.Path;
  while (Folder.size() < 200) Folder += "/" + std::string(40, 'd');
  const std::string Fitting = Folder + "/" + std::string(258 - Folder.size(), 't');
  const std::string Filling = Fitting + "u";
  ASSERT_EQ(Fitting.size(), 259u);
  const auto Relative = [&](const std::string& Path) { return Path.substr(Dir.Path.size() + 1); };
  const pid_t Pid = Run(CopyTarget(Relative(Fitting)));
  const pid_t Other = Run(CopyTarget(Relative(Filling) + "-other"));
  EXPECT_EQ(FindProcessByExeName(Fitting), static_cast<ProcessId>(Pid));
  EXPECT_EQ(FindProcessByExeName(Filling), 0u) << Other << " is listed by its first 260 bytes, which are these";
  Run(CopyTarget(Relative(Filling)));
  EXPECT_EQ(FindProcessByExeName(Filling), 0u);
}

// Linux folds nothing out of a path: each of these names the program, and the file a user
// could plant where the text's first blank falls is never started in its place.
TEST_F(Processes, LinuxPathWithDotFoldersAfterABlankStartsThatFileNotAPrefix) {
  const std::string Path = CopyTarget("my app/target");
  const std::string Decoy = CopyTarget("my");
  std::size_t Count = 0;
  for (const std::string& Given : {Dir / "my app/./target", Dir / "my app/../my app/target"}) {
    const HANDLE Process = StartProcess(Given, SW_SHOWNORMAL);
    ASSERT_NE(Process, nullptr) << Given;
    CloseHandle(Process);
    ++Count;
    WaitUntil([&] {
      const std::vector<std::size_t> Seen = WatchStarts({Path, Decoy});
      return Seen[0] + Seen[1] == Count;
    });
  }
  EXPECT_EQ(ReadStarts(Path).size(), 2u);
  EXPECT_TRUE(ReadStarts(Decoy).empty());
}

TEST_F(Processes, StartedProgramGetsOnlyInheritableDescriptorsAndOurDirectory) {
  const std::string Path = Target();
  const std::string Other = CopyTarget("other");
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
  std::vector<std::string> Copies = {};   // where the program lies: "here", "early" or "path"
  std::string Started = {};               // which copy starts; none when empty
  std::string NotExecutable = {};         // the copy there has no execute permission
  std::vector<std::string> Planted = {};  // empty files in the current folder, of the program's "{name}"
  std::string Arguments = {};             // after the name on the command line
  bool PathUnset = false;
  std::string Path = "early:path";  // PATH, each folder named under the scratch folder
  std::string FolderIn = {};        // the folder of PATH that holds a folder of the name
};

class Search : public Processes, public testing::WithParamInterface<SearchCase> {
 protected:
  FolderAndPathKept Kept;  // a case changes both
};

// A name without a folder is looked up as execvp does: in PATH alone ("early", then "path"),
// skipping what is not an executable file, and never in the current folder ("here"), where
// anybody may have planted it, nor what is planted there changes which program starts. Without
// PATH, the system's default path holds no current folder.
TEST_P(Search, NameWithoutAFolderStartsTheFirstFoundInPath) {
  const std::string Name = "prog" + std::to_string(getpid());
  for (const std::string& Folder : GetParam().Copies) CopyTarget((std::filesystem::path(Folder) / Name).string());
  if (!GetParam().NotExecutable.empty())
    std::filesystem::permissions(std::filesystem::path(Dir / GetParam().NotExecutable) / Name,
                                 std::filesystem::perms::owner_read);
  if (!GetParam().FolderIn.empty()) std::filesystem::create_directories(Dir / GetParam().FolderIn + "/" + Name);
  std::filesystem::create_directories(Dir / "here");
  for (const std::string& Planted : GetParam().Planted)
    WriteFile(Dir / "here/" + Filled(Planted, {{"{name}", Name}}), "", 0755);
  std::filesystem::current_path(Dir / "here");
  std::string Path;
  for (std::size_t At = 0, End; At <= GetParam().Path.size(); At = End + 1) {
    End = std::min(GetParam().Path.find(':', At), GetParam().Path.size());
    Path.append(At == 0 ? "" : ":").append(End == At ? "" : Dir / GetParam().Path.substr(At, End - At));
  }
  ASSERT_EQ(GetParam().PathUnset ? unsetenv("PATH") : setenv("PATH", Path.c_str(), 1), 0);
  const std::string Started = GetParam().Started.empty() ? "" : Dir / GetParam().Started + "/" + Name;
  const HANDLE Process = StartProcess(Name + GetParam().Arguments, SW_SHOWNORMAL);
  EXPECT_EQ(Process != nullptr, !Started.empty());
  std::vector<std::string> Copies;
  for (const std::string& Folder : GetParam().Copies)
    Copies.push_back((std::filesystem::path(Dir / Folder) / Name).string());
  // One process was started: once one copy has logged its start, which one it was is known.
  if (Process != nullptr) {
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::size_t> Seen = WatchStarts(Copies);
      return std::any_of(Seen.begin(), Seen.end(), [](std::size_t Count) { return Count > 0; });
    })) << "the started process never logged a start";
  }
  for (const std::string& Folder : GetParam().Copies)
    EXPECT_EQ(ReadStarts(Dir / Folder + "/" + Name).size(), Folder == GetParam().Started ? 1u : 0u) << Folder;
  if (Process != nullptr) CloseHandle(Process);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, Search,
    testing::ValuesIn(std::vector<SearchCase>{
        {.Name = "PathBeforeCurrentFolder", .Copies = {"here", "path"}, .Started = "path"},
        {.Name = "CurrentFolderOnly", .Copies = {"here"}},
        {.Name = "PathOnly", .Copies = {"path"}, .Started = "path"},
        {.Name = "FirstFolderOfPath", .Copies = {"early", "path"}, .Started = "early"},
        {.Name = "NotExecutableSkipped", .Copies = {"early", "path"}, .Started = "path", .NotExecutable = "early"},
        {.Name = "Nowhere"},
        {.Name = "EmptyProgramWithExtensionInCurrentFolder",
         .Copies = {"path"},
         .Started = "path",
         .Planted = {"{name}.exe"}},
        {.Name = "EmptyFileNamedWithTheArgumentsInCurrentFolder",
         .Copies = {"path"},
         .Started = "path",
         .Planted = {"{name} 5"},
         .Arguments = " 5"},
        {.Name = "PathUnsetNeverSearchesTheCurrentFolder", .Copies = {"here"}, .PathUnset = true},
        // An empty entry names no folder, never the current one.
        {.Name = "EmptyPathNeverSearchesTheCurrentFolder", .Copies = {"here"}, .Path = ""},
        {.Name = "LeadingEmptyEntryNeverSearchesTheCurrentFolder",
         .Copies = {"here", "path"},
         .Started = "path",
         .Path = ":path"},
        {.Name = "EmptyEntryBetweenNeverSearchesTheCurrentFolder",
         .Copies = {"here", "path"},
         .Started = "path",
         .Path = "early::path"},
        {.Name = "TrailingEmptyEntryNeverSearchesTheCurrentFolder", .Copies = {"here"}, .Path = "early:path:"},
        {.Name = "FolderOfTheNameSkipped", .Copies = {"path"}, .Started = "path", .FolderIn = "early"},
    }),
    CaseName<SearchCase>);
// clang-format on

// Only Linux can be handed a file it may run that holds no program: Windows's own start tries
// other ways of running one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Linux, Refused,
    testing::ValuesIn(std::vector<RefusedCase>{
        {.Name = "NotAProgram", .CommandLine = "{dir}/garbage"},
    }),
    CaseName<RefusedCase>);
// clang-format on

}  // namespace
