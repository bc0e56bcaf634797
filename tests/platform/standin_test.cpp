// The Linux stand-in keeps the platform's contract: splitting, listing, waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/standin/standin.h"
#include "tests/support/case_name.h"
#include "tests/support/support_posix.h"
#include "text/uText.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

struct SplitCase {
  std::string Name;
  std::string CommandLine = {};
  std::vector<std::string> Arguments = {};
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, FollowsTheCRuntime) { EXPECT_EQ(SplitCommandLine(GetParam().CommandLine.c_str()), GetParam().Arguments); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CreateProcess, Split,
    testing::ValuesIn(std::vector<SplitCase>{
        {.Name = "Empty"},
        {.Name = "Blanks", .CommandLine = " \t "},
        {.Name = "ProgramOnly", .CommandLine = "/bin/true", .Arguments = {"/bin/true"}},
        {.Name = "QuotedProgramWithSpaces", .CommandLine = "\"/a b/c\" x", .Arguments = {"/a b/c", "x"}},
        {.Name = "ProgramKeepsBackslashes", .CommandLine = "a\\\"b c\" d", .Arguments = {"a\\b c", "d"}},
        {.Name = "BlanksSeparate", .CommandLine = "p a\tb  c", .Arguments = {"p", "a", "b", "c"}},
        {.Name = "QuotedRunJoined", .CommandLine = "p a\"b c\"d", .Arguments = {"p", "ab cd"}},
        {.Name = "EscapedQuote", .CommandLine = "p a\\\"b", .Arguments = {"p", "a\"b"}},
        {.Name = "EvenBackslashesThenQuote", .CommandLine = "p a\\\\\"b c\"", .Arguments = {"p", "a\\b c"}},
        {.Name = "OddBackslashesThenQuote", .CommandLine = "p a\\\\\\\"b", .Arguments = {"p", "a\\\"b"}},
        {.Name = "BackslashesWithoutQuote", .CommandLine = "p a\\\\b\\", .Arguments = {"p", "a\\\\b\\"}},
        {.Name = "DoubledQuoteInsideQuotes", .CommandLine = "p \"a\"\"b\"", .Arguments = {"p", "a\"b"}},
        {.Name = "EmptyQuotedArgument", .CommandLine = "p \"\" x", .Arguments = {"p", "", "x"}},
        {.Name = "UnterminatedQuote", .CommandLine = "p \"a b", .Arguments = {"p", "a b"}},
    }),
    CaseName<SplitCase>);
// clang-format on

struct JoinCase {
  std::string Name;
  std::vector<std::string> Arguments = {};
};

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
        {.Name = "Plain", .Arguments = {"/opt/app"}},
        {.Name = "Spaces", .Arguments = {"/opt/my app/run", "x"}},
        {.Name = "TabAndControlBytes", .Arguments = {"a\tb", "c\x01" "d"}},
        {.Name = "Backslashes", .Arguments = {"C:\\dir\\", "\\\\server"}},
        {.Name = "HighBytes", .Arguments = {"/tmp/caf\xc3\xa9"}},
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

struct LocaleCase {
  std::string Name;
  std::vector<std::string> Environment = {};  // the locale variables set, all others unset
  int Step = {};                              // 2 where the locale's code page has double-byte characters
};

class Locale : public testing::WithParamInterface<LocaleCase>, public testing::Test {};

// The code page is that of the locale the environment gives the character type, looked up as
// the C library does (LC_ALL, then LC_CTYPE, then LANG, an empty one skipped), and read once.
TEST_P(Locale, GivesTheCodePageOfTheCharacterType) {
  for (const char* Name : {"ja_JP.SJIS", "zh_CN.GBK"}) {
    const locale_t Loaded = newlocale(LC_CTYPE_MASK, Name, static_cast<locale_t>(nullptr));
    if (Loaded == static_cast<locale_t>(nullptr)) {
      // The test command makes these locales; the quick check and a package build may go without.
      if (std::getenv("WATCHDOG_MISSING_MAY_SKIP") != nullptr) GTEST_SKIP() << "no locale " << Name << " here";
      FAIL() << "no locale " << Name << " here: scripts/packages.sh's make_locales makes it";
    }
    freelocale(Loaded);
  }
  std::vector<std::string> Given = GetParam().Environment;
  std::vector<char*> Environment;
  Environment.reserve(Given.size() + 1);
  for (std::string& Variable : Given) Environment.push_back(Variable.data());
  Environment.push_back(nullptr);
  const pid_t Probe = fork();
  if (Probe == 0) {
    execle(CODE_PAGE_PROBE, CODE_PAGE_PROBE, "\x95\x5c", nullptr, Environment.data());
    _exit(127);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Probe, &Status, 0), Probe);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), GetParam().Step);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CodePage, Locale,
    testing::ValuesIn(std::vector<LocaleCase>{
        {.Name = "None", .Step = 1},
        {.Name = "ShiftJis", .Environment = {"LC_ALL=ja_JP.SJIS"}, .Step = 2},
        {.Name = "Gbk", .Environment = {"LC_ALL=zh_CN.GBK"}, .Step = 2},
        {.Name = "JapaneseInUtf8", .Environment = {"LC_ALL=ja_JP.UTF-8"}, .Step = 1},
        {.Name = "JapaneseWithoutCodeset", .Environment = {"LC_ALL=ja_JP"}, .Step = 1},
        {.Name = "Missing", .Environment = {"LC_ALL=xx_XX.SJIS"}, .Step = 1},
        {.Name = "LcAllBeforeLcCtype", .Environment = {"LC_ALL=C", "LC_CTYPE=ja_JP.SJIS"}, .Step = 1},
        {.Name = "LcAllBeforeLang", .Environment = {"LC_ALL=C", "LANG=ja_JP.SJIS"}, .Step = 1},
        {.Name = "LcAllDoubleByteBeforeLang", .Environment = {"LC_ALL=ja_JP.SJIS", "LANG=C"}, .Step = 2},
        {.Name = "LcCtypeBeforeLang", .Environment = {"LC_CTYPE=ja_JP.SJIS", "LANG=C"}, .Step = 2},
        {.Name = "LangAlone", .Environment = {"LANG=ja_JP.SJIS"}, .Step = 2},
        {.Name = "EmptyLcAllSkipped", .Environment = {"LC_ALL=", "LANG=ja_JP.SJIS"}, .Step = 2},
        {.Name = "OtherCategoryIgnored", .Environment = {"LC_MESSAGES=ja_JP.SJIS"}, .Step = 1},
    }),
    CaseName<LocaleCase>);
// clang-format on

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

// What a listing taken in a child of ours shows for Id, once Become has made the child what
// the case needs it to be (false: it could not).
std::string ListedTextFrom(DWORD Id, const std::function<bool()>& Become) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) return "(no pipe)";
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    if (!Become()) _exit(1);
    const std::string Text = ListedText(Id);
    _exit(write(Pipe[1], Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()) ? 0 : 1);
  }
  close(Pipe[1]);
  std::string Text;
  char Buffer[512];
  for (ssize_t Read; (Read = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    Text.append(Buffer, static_cast<std::size_t>(Read));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Text : "(the child could not become what the case needs)";
}

// As the user "nobody".
std::string ListedTextToNobody(DWORD Id) {
  return ListedTextFrom(Id, [] {
    const passwd* Nobody = getpwnam("nobody");
    return Nobody != nullptr && setgid(Nobody->pw_gid) == 0 && setuid(Nobody->pw_uid) == 0;
  });
}

// From a chroot into Root, with a /proc of its own in a mount namespace of its own; Folder,
// where given, the host's folder of that name mounted at the same path inside.
std::string ListedTextUnderRoot(DWORD Id, const std::string& Root, const std::string& Folder = "") {
  return ListedTextFrom(Id, [&] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("proc", (Root + "/proc").c_str(), "proc", 0, nullptr) == 0 &&
           (Folder.empty() || mount(Folder.c_str(), (Root + Folder).c_str(), nullptr, MS_BIND, nullptr) == 0) &&
           chroot(Root.c_str()) == 0 && chdir("/") == 0;
  });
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
  int Status = -1;
  EXPECT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_EQ(Status, 0);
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
    AwaitLoggedStart(Path, 1);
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
  std::string FileName = {};
  bool MainThreadEnds = {};  // the kernel then shows it as a zombie; its other thread runs on
  bool Deleted = {};
  bool OtherFileNamedAsDeleted = false;  // once deleted, a file of another program at "path (deleted)"
};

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
        {.Name = "Running", .FileName = "target"},
        {.Name = "Deleted", .FileName = "target", .Deleted = true},
        {.Name = "NamedAsDeleted", .FileName = "target (deleted)"},
        {.Name = "NamedAsDeletedAndDeleted", .FileName = "target (deleted)", .Deleted = true},
        {.Name = "MainThreadEnded", .FileName = "target", .MainThreadEnds = true},
        {.Name = "MainThreadEndedAndDeleted", .FileName = "target", .MainThreadEnds = true, .Deleted = true},
        {.Name = "MainThreadEndedNamedAsDeleted", .FileName = "target (deleted)", .MainThreadEnds = true},
        {.Name = "DeletedBesideAnotherFileNamedAsDeleted",
         .FileName = "target",
         .Deleted = true,
         .OtherFileNamedAsDeleted = true},
    }),
    CaseName<ListedPathCase>);
// clang-format on

// A process is listed by its path where that path names here the very file it runs, whatever
// mount namespace or root it runs in; where it names another file, or none, by its name alone.
// Any user may mount a folder of their own over a path in a mount namespace of their own.
TEST_F(ListedTarget, ProcessInAnotherMountNamespaceIsListedByPathOnlyWhereThePathNamesItsFile) {
  SKIP_WITHOUT_ROOT("a mount namespace");
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "same/prog");
  const pid_t Same = Guard.Spawn({"/usr/bin/unshare", "--mount", Path});
  ASSERT_EQ(AwaitLoggedStart(Path, 1), static_cast<DWORD>(Same));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Same)), Path) << "the same file";
  const std::string Mounted = Dir / "other";
  std::filesystem::create_directory(Mounted);
  const pid_t Other =
      Guard.Spawn({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                   "mount -t tmpfs none \"$0\" && cp /bin/sleep \"$0/prog\" && exec \"$0/prog\" 1000", Mounted});
  ASSERT_TRUE(WaitUntil([&] { return ReadFile("/proc/" + std::to_string(Other) + "/comm") == "prog\n"; }));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Other)), "[prog]") << "another file at the path";
}

// A process is asked again what it runs once it has started another program; a listing that
// went on from what it ran before would take it for another file than its path names.
TEST_F(ListedTarget, ProcessThatStartsAnotherProgramIsListedAsThatProgram) {
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "prog");
  const pid_t Pid = Guard.Spawn({"/bin/sh", "-c", "while [ ! -e \"$0.go\" ]; do sleep 0.01; done; exec \"$0\"", Path});
  const std::string Shell = std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe");
  ASSERT_TRUE(WaitUntil([&] { return ListedText(static_cast<DWORD>(Pid)) == Shell; }));
  WriteFile(Path + ".go", "");
  ASSERT_EQ(AwaitLoggedStart(Path, 1), static_cast<DWORD>(Pid));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Pid)), Path);
}

// A listing goes on from what a process ran at the last one only while it is the same process:
// one given a listed process's id later, at the same path text, may run another file.
TEST_F(ListedTarget, ProcessGivenTheIdOfAListedOneIsAskedWhatItRuns) {
  SKIP_WITHOUT_ROOT("choosing the next id in a mount namespace");
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "app/prog");
  const pid_t Listed = Run(Path);
  ASSERT_EQ(ListedText(static_cast<DWORD>(Listed)), Path);
  kill(Listed, SIGKILL);
  ASSERT_EQ(waitpid(Listed, nullptr, 0), Listed);
  // The next id is ours to choose, unless another process of the machine takes it first.
  pid_t Impostor = -1;
  for (int Try = 0; Try < 100 && Impostor != Listed; ++Try) {
    if (Impostor > 0) waitpid(Impostor, nullptr, 0);
    const std::string Before = std::to_string(Listed - 1);
    const int Last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(Last, 0);
    const bool Chosen = write(Last, Before.data(), Before.size()) == static_cast<ssize_t>(Before.size());
    close(Last);
    ASSERT_TRUE(Chosen);
    Impostor = fork();
    if (Impostor == 0) {
      if (getpid() != Listed) _exit(0);
      execl("/usr/bin/unshare", "unshare", "--mount", "/bin/sh", "-c",
            "mount -t tmpfs none \"${0%/*}\" && cp /bin/sleep \"$0\" && exec \"$0\" 1000", Path.c_str(), nullptr);
      _exit(127);
    }
  }
  if (Impostor != Listed) GTEST_SKIP() << "another process of the machine took the id " << Listed;
  Guard.Watch(Impostor);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile("/proc/" + std::to_string(Impostor) + "/comm") == "prog\n"; }));
  EXPECT_EQ(ListedText(static_cast<DWORD>(Impostor)), "[prog]");
}

// Seen from a chroot, the host's program at a path the chroot holds too is another file; the
// very same file, mounted there at that path, is the program.
TEST_F(ListedTarget, HostProcessSeenFromAChrootIsListedByPathOnlyWhereThePathNamesItsFile) {
  SKIP_WITHOUT_ROOT("a chroot");
  const std::string Root = Dir / "root";
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "app/prog");
  CopyExecutable(TARGET_PROGRAM, Root + Path);
  std::filesystem::create_directories(Root + "/proc");
  const pid_t Host = Run(Path);
  EXPECT_EQ(ListedTextUnderRoot(static_cast<DWORD>(Host), Root), "[prog]") << "another file at the path";
  EXPECT_EQ(ListedTextUnderRoot(static_cast<DWORD>(Host), Root, Dir / "app"), Path) << "the same file";
  EXPECT_EQ(ListedText(static_cast<DWORD>(Host)), Path) << "seen from the host";
}

// Whose executable the user may not read, alive or with its main thread ended, is listed by
// its name alone, never left out: on Windows it is listed, and holds the launch back.
TEST_F(ListedTarget, AnotherUsersProcessIsListedByNameAloneWhateverItsMainThreadDid) {
  SKIP_WITHOUT_ROOT("a listing as another user");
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

// A process that made itself non-dumpable hides its executable from its own user too: such a
// copy is listed by its name alone, and holds the launch back as Windows would.
TEST_F(ListedTarget, NonDumpableProcessOfTheSameUserIsListedByNameAlone) {
  SKIP_WITHOUT_ROOT("acting as another user");
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "nodump/target");
  WriteFile(Path + ".nodump", "");
  std::filesystem::permissions(Dir / "nodump", std::filesystem::perms::all);
  const pid_t Pid = Guard.Spawn({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", Path});
  ASSERT_EQ(AwaitLoggedStart(Path, 1), static_cast<DWORD>(Pid));
  EXPECT_EQ(ListedTextToNobody(static_cast<DWORD>(Pid)), "[target]");
}

TEST_F(ListedTarget, WaitReturnsAtTheEndOfAProcessThatIsNotOurChild) {
  // A shell parent makes the target our grandchild; it stays alive while the shell waits.
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  Guard.Spawn({"/bin/sh", "-c", "\"$0\"; exit 0", Path});
  const auto Grandchild = static_cast<pid_t>(AwaitLoggedStart(Path, 1));
  ASSERT_NE(Grandchild, 0);
  Guard.Watch(Grandchild);
  const HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(Grandchild));
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(WaitForSingleObject(Process, 0), WAIT_TIMEOUT);
  kill(Grandchild, SIGUSR1);
  EXPECT_EQ(WaitForSingleObject(Process, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(Process));
}

// Windows checks a handle's rights at each call: a wait needs SYNCHRONIZE, whatever else the
// handle holds, so a test on Linux refuses what Windows would.
struct RightsCase {
  std::string Name;
  DWORD Access = {};
  DWORD Waited = {};  // what a wait of no time on a running process gives
};

class Rights : public testing::TestWithParam<RightsCase> {};

TEST_P(Rights, AWaitNeedsSynchronize) {
  ProcessGuard Guard;
  TempDir Dir;
  const std::string Path = CopyExecutable(TARGET_PROGRAM, Dir / "target");
  const pid_t Pid = Guard.Spawn({Path});
  ASSERT_EQ(AwaitLoggedStart(Path, 1), static_cast<DWORD>(Pid));
  const HANDLE Process = OpenProcess(GetParam().Access, FALSE, static_cast<DWORD>(Pid));
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(WaitForSingleObject(Process, 0), GetParam().Waited);
  EXPECT_TRUE(CloseHandle(Process));
}

// 0x1000 is the right to ask a process's exit code and times, which the wait does not need.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OpenProcess, Rights,
    testing::ValuesIn(std::vector<RightsCase>{
        {.Name = "SynchronizeAlone", .Access = SYNCHRONIZE, .Waited = WAIT_TIMEOUT},
        {.Name = "SynchronizeAndMore", .Access = SYNCHRONIZE | 0x1000, .Waited = WAIT_TIMEOUT},
        {.Name = "OtherRightsOnly", .Access = 0x1000, .Waited = WAIT_FAILED},
        {.Name = "NoRight", .Waited = WAIT_FAILED},
    }),
    CaseName<RightsCase>);
// clang-format on

TEST(OpenProcess, FailsForNoProcess) {
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
}

}  // namespace
