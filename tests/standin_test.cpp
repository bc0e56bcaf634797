// The Linux stand-in keeps the platform's contract: splitting, listing, waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/standin.h"
#include "tests/case_name.h"
#include "tests/support_posix.h"
#include "text/uText.h"

namespace {

struct SplitCase {
  std::string Name;
  std::string CommandLine;
  std::vector<std::string> Arguments;
};
// A failure names the case, not its bytes.
void PrintTo(const SplitCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, FollowsTheCRuntime) { EXPECT_EQ(SplitCommandLine(GetParam().CommandLine.c_str()), GetParam().Arguments); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CreateProcess, Split,
    testing::ValuesIn(std::vector<SplitCase>{
        {"Empty", "", {}},
        {"Blanks", " \t ", {}},
        {"ProgramOnly", "/bin/true", {"/bin/true"}},
        {"QuotedProgramWithSpaces", "\"/a b/c\" x", {"/a b/c", "x"}},
        {"ProgramKeepsBackslashes", "a\\\"b c\" d", {"a\\b c", "d"}},
        {"BlanksSeparate", "p a\tb  c", {"p", "a", "b", "c"}},
        {"QuotedRunJoined", "p a\"b c\"d", {"p", "ab cd"}},
        {"EscapedQuote", "p a\\\"b", {"p", "a\"b"}},
        {"EvenBackslashesThenQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"OddBackslashesThenQuote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"BackslashesWithoutQuote", "p a\\\\b\\", {"p", "a\\\\b\\"}},
        {"DoubledQuoteInsideQuotes", "p \"a\"\"b\"", {"p", "a\"b"}},
        {"EmptyQuotedArgument", "p \"\" x", {"p", "", "x"}},
        {"UnterminatedQuote", "p \"a b", {"p", "a b"}},
    }),
    CaseName<SplitCase>);
// clang-format on

struct JoinCase {
  std::string Name;
  std::vector<std::string> Arguments;
};
// A failure names the case, not its bytes.
void PrintTo(const JoinCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, GivesBackTheArgumentsByTheCommandLineRules) {
  std::vector<std::string> Line = {"/usr/bin/watchdog"};
  Line.insert(Line.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  EXPECT_EQ(CommandLineArguments(JoinCommandLine(Line).c_str()), GetParam().Arguments);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    GetCommandLine, Join,
    testing::ValuesIn(std::vector<JoinCase>{
        {"Plain", {"/opt/app"}},
        {"Spaces", {"/opt/my app/run", "x"}},
        {"TabAndControlBytes", {"a\tb", "c\x01" "d"}},
        {"Backslashes", {"C:\\dir\\", "\\\\server"}},
        {"HighBytes", {"/tmp/caf\xc3\xa9"}},
    }),
    CaseName<JoinCase>);
// clang-format on

TEST(GetCommandLine, EmptyArgumentIsQuotedAndReadsAsNone) {
  EXPECT_EQ(JoinCommandLine({"wd", ""}), "wd \"\"");
  EXPECT_TRUE(CommandLineArguments(JoinCommandLine({"wd", ""}).c_str()).empty());
}

TEST(GetCommandLine, HoldsOurOwnProgramFirst) {
  const std::string Line = GetCommandLineA();
  EXPECT_EQ(SplitCommandLine(Line.c_str()).front(), std::string(program_invocation_name));
}

TEST(CodePage, OfEachCodesetName) {
  // clang-format off
  const std::map<std::string, UINT> Expected = {
      {"SHIFT_JIS", 932}, {"sjis", 932},  {"CP932", 932},  {"GBK", 936},         {"CP936", 936},
      {"UHC", 949},       {"CP949", 949}, {"BIG5", 950},   {"BIG5-HKSCS", 950}, {"UTF-8", 0},
      {"ISO-8859-1", 0},  {"EUC-JP", 0},  {"ANSI_X3.4-1968", 0}};
  // clang-format on
  for (const auto& [Codeset, Page] : Expected) EXPECT_EQ(CodePageOfCodeset(Codeset), Page) << Codeset;
}

// Every entry of one fresh listing, in listing order.
std::vector<std::pair<DWORD, std::string>> Listing() {
  std::vector<std::pair<DWORD, std::string>> Entries;
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(Snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry))
    Entries.emplace_back(Entry.th32ProcessID,
                         std::string(Entry.szExeFile, strnlen(Entry.szExeFile, sizeof Entry.szExeFile)));
  CloseHandle(Snapshot);
  return Entries;
}

std::string ListedText(DWORD Id) {
  for (const auto& [Listed, Text] : Listing())
    if (Listed == Id) return Text;
  return "(not listed)";
}

// What a listing taken by the user "nobody" shows for Id: taken in a child of ours with that
// user's ids.
std::string ListedTextToNobody(DWORD Id) {
  const passwd* Nobody = getpwnam("nobody");
  int Pipe[2];
  if (Nobody == nullptr || pipe2(Pipe, O_CLOEXEC) != 0) return "(no such user)";
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    if (setgid(Nobody->pw_gid) != 0 || setuid(Nobody->pw_uid) != 0) _exit(1);
    const std::string Text = ListedText(Id);
    _exit(write(Pipe[1], Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()) ? 0 : 1);
  }
  close(Pipe[1]);
  std::string Text;
  char Buffer[512];
  for (ssize_t Read; (Read = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    Text.append(Buffer, static_cast<std::size_t>(Read));
  close(Pipe[0]);
  waitpid(Child, nullptr, 0);
  return Text;
}

TEST(Listing, AscendingIdsAndNeverEmptyText) {
  const auto Entries = Listing();
  ASSERT_GT(Entries.size(), 1u);
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    EXPECT_FALSE(Entries[I].second.empty()) << Entries[I].first;
    if (I > 0) {
      EXPECT_LT(Entries[I - 1].first, Entries[I].first);
    }
  }
  EXPECT_EQ(ListedText(GetCurrentProcessId()), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(Listing, LeavesOutZombies) {
  const pid_t Child = fork();
  if (Child == 0) _exit(0);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Child); }));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Child)), "(not listed)");
  EXPECT_EQ(ExitStatusIfEnded(Child), 0);
}

// Windows shows the kernel's threads inside one process; here that is kthreadd alone.
TEST(Listing, KernelThreadsAreListedAsKthreaddAlone) {
  if (ReadFile("/proc/2/stat").rfind("2 (kthreadd) ", 0) != 0) GTEST_SKIP() << "pid 2 is not kthreadd here";
  std::istringstream Children(ReadFile("/proc/2/task/2/children"));
  std::set<DWORD> Kernel;
  for (DWORD Id; Children >> Id;) Kernel.insert(Id);
  if (Kernel.empty()) GTEST_SKIP() << "the kernel tells no children of kthreadd";
  const auto Entries = Listing();
  EXPECT_EQ(ListedText(2), "[kthreadd]");
  for (const auto& [Id, Text] : Entries) EXPECT_FALSE(Kernel.contains(Id)) << Id << " " << Text;
}

TEST(Listing, RejectsBadRecordsAndHandles) {
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry - 1;
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_FALSE(Process32First(Snapshot, &Entry));
  CloseHandle(Snapshot);
  Entry.dwSize = sizeof Entry;
  EXPECT_FALSE(Process32First(INVALID_HANDLE_VALUE, &Entry));
  EXPECT_FALSE(Process32Next(nullptr, &Entry));
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

class ListedTarget : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;

  pid_t Run(const std::string& Path) {
    const pid_t Pid = Guard.Spawn({Path});
    AwaitStart(Path, 1);
    return Pid;
  }
};

TEST_F(ListedTarget, PathOf260BytesOrMoreFillsTheFieldWithoutZero) {
  std::string Folder = Dir.Path;
  while (Folder.size() < 280) Folder += "/" + std::string(40, 'd');
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Folder + "/target");
  ASSERT_GE(Path.size(), 300u);
  const pid_t Pid = Run(Path);
  EXPECT_EQ(ListedText(static_cast<DWORD>(Pid)), Path.substr(0, 260));
}

struct ListedPathCase {
  std::string Name;
  std::string FileName;
  bool MainThreadEnds;  // the kernel then shows it as a zombie; its other thread runs on
  bool Deleted;
  bool OtherFileNamedAsDeleted = false;  // once deleted, a file of another program at "path (deleted)"
};
// A failure names the case, not its bytes.
void PrintTo(const ListedPathCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ListedPath : public ListedTarget, public testing::WithParamInterface<ListedPathCase> {};

// Listed by the path it was started from, whatever became of its file or its main thread; the
// kernel's " (deleted)" mark is dropped only from a file that is really gone.
TEST_P(ListedPath, IsThePathTheProcessWasStartedFrom) {
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / GetParam().FileName);
  if (GetParam().MainThreadEnds) WriteFile(Path + ".mainexit", "");
  const pid_t Pid = Run(Path);
  if (GetParam().MainThreadEnds) {
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Pid); })) << "the main thread ends";
  }
  if (GetParam().Deleted) {
    ASSERT_EQ(unlink(Path.c_str()), 0);
  }
  if (GetParam().OtherFileNamedAsDeleted) CopyExecutable("/bin/sleep", Path + " (deleted)");
  EXPECT_EQ(ListedText(static_cast<DWORD>(Pid)), Path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Listing, ListedPath,
    testing::ValuesIn(std::vector<ListedPathCase>{
        {"Running", "target", false, false},
        {"Deleted", "target", false, true},
        {"NamedAsDeleted", "target (deleted)", false, false},
        {"NamedAsDeletedAndDeleted", "target (deleted)", false, true},
        {"MainThreadEnded", "target", true, false},
        {"MainThreadEndedAndDeleted", "target", true, true},
        {"MainThreadEndedNamedAsDeleted", "target (deleted)", true, false},
        {"DeletedBesideAnotherFileNamedAsDeleted", "target", false, true, true},
    }),
    CaseName<ListedPathCase>);
// clang-format on

// Another mount namespace's paths may name another file here, or none: such a process is
// listed by its name alone, as one whose executable cannot be read.
TEST_F(ListedTarget, ProcessInAnotherMountNamespaceIsListedByNameAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace takes root";
  const std::string Mounted = Dir / "app";
  std::filesystem::create_directory(Mounted);
  const pid_t Pid =
      Guard.Spawn({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                   "mount -t tmpfs none \"$0\" && cp /bin/sleep \"$0/prog\" && exec \"$0/prog\" 1000", Mounted});
  ASSERT_TRUE(WaitUntil([&] { return ReadFile("/proc/" + std::to_string(Pid) + "/comm") == "prog\n"; }));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Pid)), "[prog]");
}

// Whose executable the user may not read, alive or with its main thread ended, is listed by
// its name alone, never left out: on Windows it is listed, and holds the launch back.
TEST_F(ListedTarget, AnotherUsersProcessIsListedByNameAloneWhateverItsMainThreadDid) {
  if (geteuid() != 0) GTEST_SKIP() << "a listing as another user takes root";
  for (const bool MainThreadEnds : {false, true}) {
    const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / (MainThreadEnds ? "ended/target" : "live/target"));
    if (MainThreadEnds) WriteFile(Path + ".mainexit", "");
    const pid_t Pid = Run(Path);
    if (MainThreadEnds) {
      ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Pid); })) << "the main thread ends";
    }
    EXPECT_EQ(ListedTextToNobody(static_cast<DWORD>(Pid)), "[target]") << "main thread ended: " << MainThreadEnds;
  }
}

TEST_F(ListedTarget, WaitReturnsAtTheEndOfAProcessThatIsNotOurChild) {
  // A shell parent makes the target our grandchild; it stays alive while the shell waits.
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  Guard.Spawn({"/bin/sh", "-c", "\"$0\"; exit 0", Path});
  const auto Grandchild = static_cast<pid_t>(AwaitStart(Path, 1));
  ASSERT_NE(Grandchild, 0);
  Guard.Watch(Grandchild);
  const HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(Grandchild));
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(WaitForSingleObject(Process, 0), WAIT_TIMEOUT);
  kill(Grandchild, SIGUSR1);
  EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(Process));
}

TEST(OpenProcess, FailsForNoProcess) {
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
}

}  // namespace
