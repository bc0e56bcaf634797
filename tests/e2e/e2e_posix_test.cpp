// The real watchdog against real Linux processes: what Linux alone has, its signals, process
// groups, namespaces, /proc and case-sensitive paths. What holds on every platform is in
// e2e_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/uSupervision.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds Pause(RetryDelay);

// Blocked, not spinning: over two seconds Pid used no more than a tenth of them of processor
// time, where a cycle that repeats without waiting takes all it is given.
bool SleepsFor2s(pid_t Pid) {
  const long Before = CpuTicks(Pid);
  std::this_thread::sleep_for(2s);
  const long After = CpuTicks(Pid);
  return Before >= 0 && After >= 0 && After - Before <= sysconf(_SC_CLK_TCK) / 5;
}

class Relaunch : public Watchdog, public testing::WithParamInterface<int> {};

TEST_P(Relaunch, TargetThatEndsIsStartedAgain) {
  Start({Target});
  pid_t Running = AwaitStartWaitedOn(1);
  for (std::size_t Count = 2; Count <= 4; ++Count) {
    kill(Running, GetParam());
    Running = AwaitStartWaitedOn(Count);
  }
  EXPECT_EQ(Starts().size(), 4u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ends, Relaunch, testing::Values(SIGUSR1, SIGKILL, SIGSEGV),
                         [](const auto& Info) {
                           return Info.param == SIGUSR1 ? "Normally" : Info.param == SIGKILL ? "Killed" : "Crashed";
                         });
// clang-format on

TEST_F(Watchdog, NeverWaitsOnItself) {
  const std::string Self = CopyExecutable(WATCHDOG_PROGRAM, Dir / "watchdog");
  Target = Self;
  WatchdogPid = Guard.Spawn({Self, Self}, Dir / "watchdog.out", true);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(WatchdogPid); }));
  EXPECT_TRUE(PidFdsHeldBy(WatchdogPid).empty());
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(WatchdogPid) + "/task/" + std::to_string(WatchdogPid) + "/children"),
            "");
}

TEST_F(Watchdog, StartedTargetGetsOurInheritableDescriptors) {
  Start({Target});
  AwaitStartWaitedOn(1);
  std::set<int> Expected = InheritableDescriptors();
  Expected.insert({0, 1, 2});
  EXPECT_EQ(DescriptorSet(Starts()[0].Given), Expected) << "nothing of the watchdog's own";
}

// A program that forks and lets its first process end, as any daemon not told to stay in the
// foreground does: its child is adopted and no second copy starts, whatever text names its
// file, since the kernel lists the child by the file's own path, links resolved.
struct NamingCase {
  std::string Name;
  std::string Given = {};  // what the watchdog is given, of "{dir}" and the program's "{name}"
};

class Naming : public Watchdog, public testing::WithParamInterface<NamingCase> {};

TEST_P(Naming, DaemonizingProgramsChildIsAdoptedAndNoSecondCopyStarts) {
  WriteFile(Target + ".daemon", "");
  ASSERT_EQ(symlink(Dir.Path.c_str(), (Dir / "linked").c_str()), 0);
  const std::string Given =
      Filled(GetParam().Given, {{"{dir}", Dir.Path}, {"{name}", std::filesystem::path(Target).filename()}});
  WatchdogPid = Guard.Spawn({WATCHDOG_PROGRAM, Given}, Dir / "watchdog.out", true, {"PATH=/usr/bin:" + Dir / "linked"});
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  const auto Child = static_cast<pid_t>(Starts()[1].Pid);
  ASSERT_TRUE(WaitsOn(Child));
  ExpectNoStartBeyond(2);
  kill(Child, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Starts().size() == 4; }));
  AwaitStartWaitedOn(4);
  ExpectNoStartBeyond(4);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, Naming,
    testing::ValuesIn(std::vector<NamingCase>{
        {.Name = "ByItsPath", .Given = "{dir}/{name}"},
        {.Name = "ThroughALinkedFolder", .Given = "{dir}/linked/{name}"},
        {.Name = "ThroughADotFolderAndALinkedOne", .Given = "{dir}/./linked/{name}"},
        {.Name = "ByANameFoundInPathThroughALink", .Given = "{name}"},
    }),
    CaseName<NamingCase>);
// clang-format on

TEST_F(Watchdog, DeletedTargetStaysAdoptedAndIsRelaunchedOnceRestored) {
  const pid_t First = AwaitStartWaitedOn((Start({Target}), 1));
  ASSERT_EQ(unlink(Target.c_str()), 0);
  kill(First, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(WatchdogPid); }));
  EXPECT_EQ(Starts().size(), 1u);
  CopyExecutable(TARGET_PROGRAM, Target);
  AwaitStartWaitedOn(2);
}

// A text that names no file is searched for as written, blanks and all: a copy of a program
// whose file had that path, deleted since, is adopted as the program's own.
TEST_F(Watchdog, DeletedTargetWhosePathHoldsABlankStaysAdopted) {
  Target = CopyExecutable(TARGET_PROGRAM, Dir / "app -x");
  const pid_t Copy = RunCopy();
  ASSERT_EQ(unlink(Target.c_str()), 0);
  Start({Target});
  ASSERT_TRUE(WaitsOn(Copy));
  kill(Copy, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(WatchdogPid); }));
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(Watchdog, ReplacedTargetStillRunningIsAdoptedAndTheNewVersionFollows) {
  const pid_t Old = RunCopy();
  CopyExecutable(TARGET_PROGRAM, Target + ".new");
  ASSERT_EQ(rename((Target + ".new").c_str(), Target.c_str()), 0);
  Start({Target});
  ASSERT_TRUE(WaitsOn(Old));
  EXPECT_EQ(Starts().size(), 1u);
  kill(Old, SIGKILL);
  const pid_t New = AwaitStartWaitedOn(2);
  struct stat Running, OnDisk;
  ASSERT_EQ(stat(("/proc/" + std::to_string(New) + "/exe").c_str(), &Running), 0);
  ASSERT_EQ(stat(Target.c_str(), &OnDisk), 0);
  EXPECT_EQ(Running.st_ino, OnDisk.st_ino);
}

// Two copies run; the file is replaced as an upgrade replaces it, and one copy starts its own
// path again, now the new file; the other ends. The one that runs the new file is adopted.
TEST_F(Watchdog, CopyRunningTheUpgradedFileAfterAnInPlaceUpgradeIsAdopted) {
  WriteFile(Target + ".reexec", "");
  const pid_t First = RunCopy(), Second = RunCopy();
  Start({Target});
  ASSERT_TRUE(WaitsOn(First));
  CopyExecutable(TARGET_PROGRAM, Target + ".new");
  ASSERT_EQ(rename((Target + ".new").c_str(), Target.c_str()), 0);
  kill(Second, SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 3; })) << "the second copy ran the new file";
  ASSERT_EQ(Starts()[2].Pid, static_cast<unsigned long>(Second));
  kill(First, SIGKILL);
  EXPECT_TRUE(WaitsOn(Second));
  ExpectNoStartBeyond(3);
}

// A zombie has no executable link, so it could never match by its path even if listed: what
// keeps zombies out of the listing is guarded by the stand-in's Listing.LeavesOutZombies. Here,
// the end to end: a launch follows.
TEST_F(Watchdog, ZombieWithTheTargetPathIsNotAdopted) {
  // The shell becomes a sleep that never reaps the target it started.
  Guard.Spawn({"/bin/sh", "-c", "\"$0\" & exec sleep 1000", Target});
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
  const auto Zombie = static_cast<pid_t>(Starts()[0].Pid);
  kill(Zombie, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Zombie); }));
  Start({Target});
  EXPECT_NE(AwaitStartWaitedOn(2), Zombie);
}

TEST_F(Watchdog, CopyWhoseMainThreadEndedIsAdopted) {
  WriteFile(Target + ".mainexit", "");
  const pid_t Copy = RunCopy();
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Copy); })) << "its main thread ends, its other runs on";
  Start({Target});
  ASSERT_TRUE(WaitsOn(Copy));
  EXPECT_EQ(Starts().size(), 1u) << "no second copy";
  kill(Copy, SIGKILL);
  EXPECT_NE(AwaitStartWaitedOn(2), Copy);
}

// No command line can carry a double quote inside an argument: '/d/a"b c' would read as /d/ab.
// Such a path names no program the watchdog may start or adopt, so it only pauses.
TEST_F(Watchdog, PathHoldingADoubleQuoteStartsNothing) {
  const std::string Quoted = CopyExecutable(TARGET_PROGRAM, Dir / "a\"b c");
  const std::string Misread = CopyExecutable(TARGET_PROGRAM, Dir / "ab");
  Start({Quoted});
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(WatchdogPid); }));
  EXPECT_TRUE(HoldsFor([&] { return ReadStarts(Misread).empty() && ReadStarts(Quoted).empty(); }, 1s));
  EXPECT_TRUE(PidFdsHeldBy(WatchdogPid).empty());
}

TEST_F(Watchdog, StoppedAndContinuedKeepsWorking) {
  const pid_t First = AwaitStartWaitedOn((Start({Target}), 1));
  kill(WatchdogPid, SIGSTOP);
  kill(First, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !IsAlive(First); }));
  EXPECT_EQ(Starts().size(), 1u);
  kill(WatchdogPid, SIGCONT);
  AwaitStartWaitedOn(2);
}

TEST_F(Watchdog, KeepsRelaunchingWhileAThousandOtherProcessesComeAndGo) {
  Guard.Spawn({"/bin/sh", "-c", "i=0; while [ $i -lt 1000 ]; do /bin/true & i=$((i+1)); done; wait"});
  Start({Target});
  for (std::size_t Count = 1; Count <= 20; ++Count) kill(AwaitStartWaitedOn(Count), SIGKILL);
  AwaitStartWaitedOn(21);
}

// On a busy machine processes end while a listing is read: one that has gone is left out, and
// the rest is read on; a copy of the target among them is adopted, never doubled.
TEST_F(Watchdog, AdoptsARunningCopyWhileOtherProcessesComeAndGo) {
  Guard.Spawn({"/bin/sh", "-c", "while :; do /bin/true & /bin/true & /bin/true; done"}, "/dev/null", true);
  const pid_t Copy = RunCopy();
  for (int Run = 1; Run <= 30; ++Run) {
    Start({Target});
    ASSERT_TRUE(WaitsOn(Copy)) << "run " << Run;
    kill(WatchdogPid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(WatchdogPid); }));
    ASSERT_EQ(Starts().size(), 1u) << "run " << Run << " started a second copy";
  }
}

TEST_F(Watchdog, ExecutablePathOf260BytesOrMoreIsKeptRunning) {
  std::string Folder = Dir.Path;
  while (Folder.size() < 280) Folder += "/" + std::string(40, 'd');
  Target = CopyExecutable(TARGET_PROGRAM, Folder + "/target");
  // The listing holds only its first 260 bytes, so no copy is ever adopted: not the one
  // running at start, listed at every search, nor one it launched, launched again at its end.
  RunCopy();
  Start({Target});
  kill(AwaitStartWaitedOn(2), SIGKILL);
  AwaitStartWaitedOn(3);
}

TEST_F(Watchdog, EmptySearchKeyAdoptsNothingAndRetriesAfterThePause) {
  // Its path ends in ":" like the argument below, the one way a listed text can on Linux.
  const std::string Unrelated = CopyExecutable(TARGET_PROGRAM, Dir / "unrelated:");
  Guard.Spawn({Unrelated});
  ASSERT_NE(AwaitLoggedStart(Unrelated, 1), 0u);
  Start({Dir / "missing:"});
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(WatchdogPid); }));
  EXPECT_TRUE(PidFdsHeldBy(WatchdogPid).empty());
}

// A service run through an interpreter, or a system program with arguments: another process of
// that program, which runs another script or other arguments, is left alone; the command line
// is started, waited on and started again once it ends.
struct InterpreterCase {
  std::string Name;
  std::vector<std::string> Unrelated = {};  // runs first
  std::string Given = {};                   // of "{script}", a shell script that runs on
  std::vector<std::string> Runs = {};       // the started program's arguments, its name first
};

class Interpreter : public Watchdog, public testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreter, OtherProcessOfTheProgramIsLeftAloneAndTheCommandLineStarted) {
  const std::string Script = Dir / "app.sh";
  WriteFile(Script, "while :; do sleep 1; done\n");
  const Placeholders Values = {{"{script}", Script}};
  const std::vector<std::string>& Unrelated = GetParam().Unrelated;
  const pid_t Other = Guard.Spawn(Unrelated, "/dev/null", true);
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code Unread;
    return std::filesystem::read_symlink("/proc/" + std::to_string(Other) + "/exe", Unread) ==
           std::filesystem::canonical(Unrelated.front());
  }));
  Start({Filled(GetParam().Given, Values)});
  std::string Expected;
  for (const std::string& Part : GetParam().Runs) Expected += Filled(Part, Values) + '\0';
  pid_t Last = 0;
  for (int Count = 1; Count <= 2; ++Count) {
    pid_t Child = 0;
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<pid_t> Children = ChildrenOf(WatchdogPid);
      Child = Children.size() == 1 && Children.front() != Last ? Children.front() : 0;
      return Child != 0 && PidFdsHeldBy(WatchdogPid) == std::set<pid_t>{Child} &&
             ReadFile("/proc/" + std::to_string(Child) + "/cmdline") == Expected;
    })) << "start "
        << Count << ": the watchdog waits on " << testing::PrintToString(PidFdsHeldBy(WatchdogPid))
        << ", the other process is " << Other;
    kill(Child, SIGKILL);
    Last = Child;
  }
  EXPECT_TRUE(IsAlive(Other));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, Interpreter,
    testing::ValuesIn(std::vector<InterpreterCase>{
        {.Name = "SleepBesideAnotherSleep", .Unrelated = {"/bin/sleep", "1000"}, .Given = "sleep 4242", .Runs = {"sleep", "4242"}},
        {.Name = "ShellScriptBesideAnotherShell", .Unrelated = {"/bin/sh", "-c", "while :; do sleep 1; done"}, .Given = "/bin/sh {script}", .Runs = {"/bin/sh", "{script}"}},
    }),
    CaseName<InterpreterCase>);
// clang-format on

// Where a watchdog could be made to wait on the wrong process, start the wrong program, or
// give up while reporting success.

// A program at a path that only looks like the target's is another program, however it was
// made: the watchdog starts its own beside it.
struct LookalikeCase {
  std::string Name;
  // In the scratch folder: the target's path (empty: the fixture's), and the look-alikes'.
  std::function<std::string(const std::string& Folder)> TargetAt = {};
  std::function<std::vector<std::string>(const std::string& Target)> Lookalikes = {};
};

class Lookalike : public Watchdog, public testing::WithParamInterface<LookalikeCase> {};

TEST_P(Lookalike, IsNotAdopted) {
  if (GetParam().TargetAt) Target = CopyExecutable(TARGET_PROGRAM, GetParam().TargetAt(Dir.Path));
  for (const std::string& Other : GetParam().Lookalikes(Target)) {
    CopyExecutable(TARGET_PROGRAM, Other);
    Guard.Spawn({Other});
    ASSERT_NE(AwaitLoggedStart(Other, 1), 0u) << Other;
  }
  Start({Target});
  AwaitStartWaitedOn(1);
}

// The 260-byte path: the listing keeps a path's first 260 bytes, which of a longer path are
// the target's whole path here.
std::string PathOf260Bytes(const std::string& Folder) {
  std::string Path = Folder;
  while (Path.size() < 200) Path += "/" + std::string(40, 'd');
  return Path + "/" + std::string(259 - Path.size(), 't');
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, Lookalike,
    testing::ValuesIn(std::vector<LookalikeCase>{
        // Any user can make such folders; ":" and "\" are ordinary characters on Linux.
        {.Name = "InAFolderWhoseNameEndsLikeTheTarget", .Lookalikes = [](const std::string& Target) {return std::vector<std::string>{std::filesystem::path(Target).parent_path() / ("evil/a:" + Target), std::filesystem::path(Target).parent_path() / ("evil/b\\" + Target)};}},
        {.Name = "AtThePathInOtherLetters", .TargetAt = [](const std::string& Folder) {return Folder + "/app/target";}, .Lookalikes = [](const std::string& Target) {return std::vector<std::string>{std::filesystem::path(Target).parent_path().parent_path() / "APP/TARGET"};}},
        {.Name = "WhosePathBeginsWithThe260ByteTargetPath", .TargetAt = PathOf260Bytes, .Lookalikes = [](const std::string& Target) {return std::vector<std::string>{Target + "-other"};}},
    }),
    CaseName<LookalikeCase>);
// clang-format on

TEST_F(Watchdog, NameWithoutAFolderIsStartedFromPathNeverFromTheCurrentFolder) {
  // The fixture's target stands planted in the current folder, as anyone could plant it in /tmp.
  const std::string Planted = Target, Name = std::filesystem::path(Target).filename();
  Target = CopyExecutable(TARGET_PROGRAM, Dir / ("bin/" + Name));
  WatchdogPid = Guard.Spawn({WATCHDOG_PROGRAM, Name}, Dir / "watchdog.out", true, {"PATH=" + Dir / "bin"}, Dir.Path);
  kill(AwaitStartWaitedOn(1), SIGKILL);
  AwaitStartWaitedOn(2);
  EXPECT_TRUE(ReadStarts(Planted).empty());
}

// Any user may mount a folder of their own over a path in a mount namespace of their own:
// read from here, the path of their program there is the target's, but it is another file;
// deleted there, its path reads as the target's with the kernel's " (deleted)" mark, which only
// a process that sees our files from our root may have dropped.
struct ImpostorCase {
  std::string Name;
  std::string Script = {};   // run by the user nobody as sh -c, with the target's path as $0
  std::string Becomes = {};  // the name the process started ends as, once the impostor runs
};

class Impostor : public Watchdog, public testing::WithParamInterface<ImpostorCase> {};

TEST_P(Impostor, InAMountNamespaceOfAnotherUsersOwnIsNotAdopted) {
  SKIP_WITHOUT_ROOT("acting as another user");
  Target = CopyExecutable(TARGET_PROGRAM, Dir / "app/prog");
  const pid_t Started = Guard.Start(
      {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/unshare", "-Urm", "/bin/sh",
       "-c", "mount -t tmpfs none \"${0%/*}\" && cp /bin/sleep \"$0\" && " + GetParam().Script, Target});
  ASSERT_TRUE(WaitUntil([&] { return ReadFile("/proc/" + std::to_string(Started) + "/comm") == GetParam().Becomes; }))
      << "unprivileged user namespaces are off here";
  Start({Target});
  AwaitStartWaitedOn(1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, Impostor,
    testing::ValuesIn(std::vector<ImpostorCase>{
        {.Name = "Running", .Script = "exec \"$0\" 1000", .Becomes = "prog\n"},
        {.Name = "Deleted", .Script = "{ \"$0\" 1000 & } && while [ \"$(cat /proc/$!/comm)\" != prog ]; do sleep 0.01; done && rm \"$0\" && exec sleep 1000", .Becomes = "sleep\n"},
    }),
    CaseName<ImpostorCase>);
// clang-format on

// A hardened systemd unit runs in a mount namespace of its own: a copy of the program's own
// file there is the program, seen from a shell, and a copy started from a shell is the program
// to a watchdog in such a unit.
TEST_F(Watchdog, CopyOfItsFileInAnotherMountNamespaceIsAdoptedFromEitherSide) {
  SKIP_WITHOUT_ROOT("a mount namespace");
  for (const bool WatchdogInside : {false, true}) {
    const std::size_t Before = Starts().size();
    const pid_t Copy = WatchdogInside ? Guard.Spawn({Target}) : Guard.Spawn({"/usr/bin/unshare", "--mount", Target});
    ASSERT_NE(AwaitLoggedStart(Target, Before + 1), 0u);
    WatchdogPid =
        Guard.Spawn(WatchdogInside ? std::vector<std::string>{"/usr/bin/unshare", "--mount", WATCHDOG_PROGRAM, Target}
                                   : std::vector<std::string>{WATCHDOG_PROGRAM, Target},
                    Dir / "watchdog.out", true);
    EXPECT_TRUE(WaitsOn(Copy)) << "watchdog in a namespace of its own: " << WatchdogInside;
    EXPECT_EQ(Starts().size(), Before + 1) << "watchdog in a namespace of its own: " << WatchdogInside;
    kill(WatchdogPid, SIGKILL);
    kill(Copy, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(Copy) && !IsAlive(WatchdogPid); }));
  }
}

// A listing remembers what a process ran while it runs the same path, but no adoption rests on
// that: a copy that, in a mount namespace of its own, starts another file put over its path is
// not the program any more, though the watchdog listed it as the program before.
TEST_F(Watchdog, CopyThatRanAnotherFileAtItsPathSinceItWasListedIsNotAdopted) {
  SKIP_WITHOUT_ROOT("a mount namespace");
  WriteFile(Target + ".reexec", "");
  const pid_t First = Guard.Spawn({"/usr/bin/unshare", "--mount", Target});
  ASSERT_EQ(AwaitLoggedStart(Target, 1), static_cast<unsigned long>(First));
  const pid_t Second = Guard.Spawn({"/usr/bin/unshare", "--mount", Target});
  ASSERT_EQ(AwaitLoggedStart(Target, 2), static_cast<unsigned long>(Second));
  Start({Target});
  ASSERT_TRUE(WaitsOn(First));  // and has listed the second as the program
  // Inside the second's namespace only: another file at the target's path, which it then runs.
  const pid_t Mounter =
      Guard.Spawn({"/usr/bin/nsenter", "-t", std::to_string(Second), "-m", "/bin/sh", "-c",
                   "mount -t tmpfs none \"$0\" && cp \"$1\" \"$2\"", Dir.Path, TARGET_PROGRAM, Target});
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Mounter)) != -1; }));
  ASSERT_EQ(Status, 0);
  struct stat Program, Running;
  ASSERT_EQ(stat(Target.c_str(), &Program), 0);
  kill(Second, SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return stat(("/proc/" + std::to_string(Second) + "/exe").c_str(), &Running) == 0 &&
           Running.st_ino != Program.st_ino;
  })) << "the second copy runs the other file";
  kill(First, SIGKILL);
  EXPECT_NE(AwaitStartWaitedOn(3), Second);
}

// A chroot of a Debian tree holds the host's paths. From inside, the host's program at the
// target's path is another file: the chroot's own is started beside it. The host's folder
// mounted at that path inside makes the host's copy the program's own file, adopted.
TEST_F(Watchdog, InAChrootTheHostsProgramAtTheSamePathIsAdoptedOnlyWhereItIsTheSameFile) {
  SKIP_WITHOUT_ROOT("a chroot");
  Target = CopyExecutable(TARGET_PROGRAM, Dir / "app/prog");
  const std::string Root = Dir / "root", Inside = Root + Target;
  CopyExecutable(TARGET_PROGRAM, Inside);
  CopyExecutable(WATCHDOG_PROGRAM, Root + "/watchdog");
  const pid_t Host = RunCopy();
  for (const bool SameFile : {false, true}) {
    // The host's libraries and a /proc of its own, for whichever way the programs are linked.
    const std::string Script =
        "r=$0; mount --make-rprivate / && mkdir -p \"$r/usr\" \"$r/proc\" && mount --bind /usr \"$r/usr\" && "
        "for l in lib lib64 bin; do [ -e \"$r/$l\" ] || ln -s \"usr/$l\" \"$r/$l\"; done && "
        "mount -t proc proc \"$r/proc\" && { [ -z \"$2\" ] || mount --bind \"$2\" \"$r$2\"; } && "
        "exec /usr/sbin/chroot \"$r\" /watchdog \"$1\"";
    WatchdogPid =
        Guard.Spawn({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", Script, Root, Target, SameFile ? Dir / "app" : ""},
                    Dir / "watchdog.out", true);
    if (SameFile) {
      EXPECT_TRUE(WaitsOn(Host)) << "the host's copy is the file at the path inside";
      EXPECT_EQ(ReadStarts(Inside).size(), 1u) << "nothing more started inside";
    } else {
      const auto Own = static_cast<pid_t>(AwaitLoggedStart(Inside, 1));
      ASSERT_NE(Own, 0) << "the chroot's program never started beside the host's";
      EXPECT_TRUE(WaitsOn(Own));
    }
    EXPECT_EQ(Starts().size(), 1u) << "the host's program is started by nobody";
    // The watchdog, and the program it started in its group.
    kill(-WatchdogPid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(WatchdogPid) && ChildrenOf(WatchdogPid).empty(); }));
  }
}

// ":" and "\\" are ordinary characters of a Linux folder's name: the whole path is the key.
TEST_F(Watchdog, CopyAtAPathHoldingAColonOrABackslashIsAdopted) {
  for (const char* Folder : {"a:b", "a\\b"}) {
    Target = CopyExecutable(TARGET_PROGRAM, Dir / Folder + "/app");
    const pid_t Copy = RunCopy();
    Start({Target});
    EXPECT_TRUE(WaitsOn(Copy)) << Folder;
    EXPECT_EQ(Starts().size(), 1u) << Folder << ": no second copy";
    Guard.EndAll();
  }
}

// With one descriptor to spare, the search's listing works, the open takes that descriptor, and
// no listing can confirm the copy: the watchdog waits on the copy the search listed, blocked,
// never searching again at once without end.
TEST_F(Watchdog, RefusedConfirmingListingWaitsOnTheListedCopy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own runtime needs descriptors of its own";
#endif
  const pid_t Copy = RunCopy();
  // Only its standard three descriptors: whatever the test runner left open stays with us.
  for (const int Fd : InheritableDescriptors())
    if (Fd > 2) fcntl(Fd, F_SETFD, FD_CLOEXEC);
  WatchdogPid = Guard.Spawn({"/usr/bin/prlimit", "--nofile=4", WATCHDOG_PROGRAM, Target}, Dir / "watchdog.out", true);
  ASSERT_TRUE(WaitsOn(Copy));
  // Holding the copy's pidfd comes a step before the wait: the state to hold is the wait itself.
  ASSERT_TRUE(WaitUntil([&] { return IsWaiting(WatchdogPid); }));
  EXPECT_TRUE(
      HoldsFor([&] { return IsWaiting(WatchdogPid) && PidFdsHeldBy(WatchdogPid) == std::set<pid_t>{Copy}; }, 2s));
  EXPECT_EQ(Starts().size(), 1u) << "no second copy";
  kill(Copy, SIGKILL);
  AwaitStartWaitedOn(2);
}

TEST_F(Watchdog, StartedThroughANameHoldingADoubleQuoteKeepsItsArgument) {
  const std::string Link = Dir / "w\"d";
  ASSERT_EQ(symlink(WATCHDOG_PROGRAM, Link.c_str()), 0);
  WatchdogPid = Guard.Spawn({Link, Target}, Dir / "watchdog.out", true);
  AwaitStartWaitedOn(1);
}

TEST_F(Watchdog, WithoutProcStillLaunchesAndRelaunches) {
  SKIP_WITHOUT_ROOT("hiding /proc in a mount namespace");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own runtime reads /proc, and says so";
#endif
  // /proc hidden under an empty tmpfs in a mount namespace of its own.
  // It becomes the watchdog, under the same id.
  WatchdogPid = Guard.Spawn({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                             "mount -t tmpfs none /proc && exec \"$0\" \"$1\"", WATCHDOG_PROGRAM, Target},
                            Dir / "watchdog.out", true);
  // Without a listing every search finds none: each copy is launched and waited on in turn.
  kill(AwaitStartWaitedOn(1), SIGKILL);
  AwaitStartWaitedOn(2);
}

// Command run as pid 1 of a pid namespace of its own, with its own /proc, the namespace ended
// with it.
std::vector<std::string> AsPidOne(std::vector<std::string> Command) {
  Command.insert(Command.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
  return Command;
}

// The watchdog as pid 1 of a pid namespace of its own; its id here, 0 when it did not start.
// Unshare, where given, is set to the process that started it, which ends with its status.
// Refusing, where given, is what deny_calls takes: the refusal and the calls.
pid_t StartAsPidOne(ProcessGuard& Guard, const std::string& Path, const std::string& Output, pid_t* Started = nullptr,
                    const std::vector<std::string>& Refusing = {}) {
  std::vector<std::string> Argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
  if (!Refusing.empty()) Argv.push_back(DENY_CALLS);
  Argv.insert(Argv.end(), Refusing.begin(), Refusing.end());
  Argv.insert(Argv.end(), {WATCHDOG_PROGRAM, Path});
  const pid_t Unshare = Guard.Spawn(Argv, Output, true);
  if (Started != nullptr) *Started = Unshare;
  pid_t Watchdog = 0;
  WaitUntil([&] {
    const std::vector<pid_t> Children = ChildrenOf(Unshare);
    Watchdog = Children.size() == 1 ? Children[0] : 0;
    return Watchdog != 0;
  });
  return Watchdog;
}

// Its one child, alive, with no zombie beside it: 0 until then.
pid_t OnlyLiveChild(pid_t Parent) {
  const std::vector<pid_t> Children = ChildrenOf(Parent);
  return Children.size() == 1 && IsAlive(Children[0]) ? Children[0] : 0;
}

// Every orphan its program leaves is handed to it, as pid 1 or as a subreaper (started by a
// parent that made it one, as a service manager may), and it reaps them.
struct ReaperCase {
  std::string Name;
  bool NeedsRoot = {};
  // Starts the watchdog on Target, its output to Output; the process whose children are its.
  std::function<pid_t(ProcessGuard& Guard, const std::string& Target, const std::string& Output)> Start = {};
};

class Reaper : public Watchdog, public testing::WithParamInterface<ReaperCase> {};

TEST_P(Reaper, ReapsTheOrphansItsTargetLeaves) {
  if (GetParam().NeedsRoot) SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".orphan", "");
  const pid_t Parent = GetParam().Start(Guard, Target, Dir / "watchdog.out");
  ASSERT_GT(Parent, 0);
  for (std::size_t Count = 1; Count <= 3; ++Count) {
    ASSERT_NE(AwaitLoggedStart(Target, Count), 0u);
    // Its one child is the target it started; the orphan the last one left, handed to the
    // watchdog when that one was killed, must be gone.
    pid_t Running = 0;
    ASSERT_TRUE(WaitUntil([&] { return (Running = OnlyLiveChild(Parent)) != 0; }))
        << "start " << Count << ": the watchdog's children are not its one target";
    // What a program started after a wait inherits: SIGCHLD is held back only while waiting.
    EXPECT_EQ(BlockedSignals(Running), 0u) << "start " << Count;
    kill(Running, SIGKILL);
  }
}

pid_t StartAsSubreaper(ProcessGuard& Guard, const std::string& Target, const std::string& Output) {
  const pid_t Reaper = fork();
  if (Reaper == 0) {
    const int Out = open(Output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (setpgid(0, 0) != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || Out < 0 || dup2(Out, 1) < 0 || dup2(Out, 2) < 0)
      _exit(127);
    execl(WATCHDOG_PROGRAM, WATCHDOG_PROGRAM, Target.c_str(), nullptr);
    _exit(127);
  }
  if (Reaper > 0) Guard.WatchGroup(Reaper);
  return Reaper;
}

INSTANTIATE_TEST_SUITE_P(Watchdog, Reaper,
                         testing::ValuesIn(std::vector<ReaperCase>{
                             {.Name = "AsPidOne",
                              .NeedsRoot = true,
                              .Start = [](ProcessGuard& Guard, const std::string& Target,
                                          const std::string& Output) { return StartAsPidOne(Guard, Target, Output); }},
                             {.Name = "AsASubreaper", .Start = StartAsSubreaper},
                         }),
                         CaseName<ReaperCase>);

// The signals a container runtime or its terminal sends its entry point, as pid 1.
struct PidOneSignalCase {
  std::string Name;
  std::vector<int> Sent = {};  // one after another, each once the program has logged the last
  bool Stubborn = {};          // the program ends on the second stop signal, not the first
  bool Ends = {};              // the watchdog ends, with the program's status
  int EndsOn = 0;              // a signal that ends the program, as an image's stop signal
  int EndsWith = 0;            // the status it then ends with
  bool OutlivesIt = false;     // the program lives on after the signals, and the test ends it
  int Status = 7;              // where the watchdog ends, its status: the program's (7 on a stop)
};

class PidOneSignal : public Watchdog, public testing::WithParamInterface<PidOneSignalCase> {};

// A stop request reaches the program, and once it has ended, by itself or ended from outside,
// the watchdog ends with its status, starting nothing more; a second one is passed on too. A
// reload request reaches the program, which stays supervised; a program that answers a passed
// signal with an error of its own has crashed, and is started again.
TEST_P(PidOneSignal, ReachesTheProgram) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  const auto& Case = GetParam();
  WriteFile(Target + ".signals", "");
  if (Case.Stubborn) WriteFile(Target + ".stubborn", "");
  if (Case.EndsOn != 0)
    WriteFile(Target + ".endson", std::to_string(Case.EndsOn) + " " + std::to_string(Case.EndsWith));
  pid_t Unshare = 0;
  const pid_t One = StartAsPidOne(Guard, Target, Dir / "watchdog.out", &Unshare);
  ASSERT_NE(One, 0);
  ASSERT_NE(AwaitLoggedStart(Target, 1), 0u);
  ASSERT_TRUE(WaitUntil([&] { return IsWaiting(One); }));
  std::string Logged;
  for (const int Signal : Case.Sent) {
    kill(One, Signal);
    Logged += std::to_string(Signal) + "\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Target + ".signals") == Logged; }))
        << "the program got: " << ReadFile(Target + ".signals");
  }
  if (Case.OutlivesIt) {
    pid_t Running = 0;
    ASSERT_TRUE(WaitUntil([&] { return (Running = OnlyLiveChild(One)) != 0; }));
    kill(Running, SIGKILL);
  }
  if (Case.Ends) {
    int Status = -1;
    ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Unshare)) != -1; }));
    EXPECT_EQ(Status, Case.Status) << "the program's own status";
    EXPECT_EQ(Starts().size(), 1u) << "nothing started after a stop request";
  } else {
    EXPECT_NE(AwaitLoggedStart(Target, 2), 0u) << "still supervised: ended, the program is started again";
    EXPECT_TRUE(IsAlive(One));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, PidOneSignal,
    testing::ValuesIn(std::vector<PidOneSignalCase>{
        {.Name = "Terminate", .Sent = {SIGTERM}, .Ends = true},
        {.Name = "Interrupt", .Sent = {SIGINT}, .Ends = true},
        {.Name = "Quit", .Sent = {SIGQUIT}, .Ends = true},
        {.Name = "SecondStopIsPassedOnToo", .Sent = {SIGTERM, SIGTERM}, .Stubborn = true, .Ends = true},
        // A stop the program outlives is a stop still: once it ends, nothing is started.
        {.Name = "TerminateOutlived", .Sent = {SIGTERM}, .Stubborn = true, .Ends = true, .OutlivesIt = true, .Status = 128 + SIGKILL},
        {.Name = "QuitOutlived", .Sent = {SIGQUIT}, .Stubborn = true, .Ends = true, .OutlivesIt = true, .Status = 128 + SIGKILL},
        {.Name = "HangUpReachesTheProgramAndSupervisionGoesOn", .Sent = {SIGHUP}, .OutlivesIt = true},
        {.Name = "WindowChangeAndUser2ReachTheProgram", .Sent = {SIGWINCH, SIGUSR2}, .OutlivesIt = true},
        {.Name = "PowerFailureAndRealTimeReachTheProgram", .Sent = {SIGPWR, SIGRTMIN + 3}, .OutlivesIt = true},
        // An image's own stop signal: the program that ends on it is not started again.
        {.Name = "WindowChangeThatEndsTheProgramEndsTheWatchdog", .Sent = {SIGWINCH}, .Ends = true, .EndsOn = SIGWINCH, .Status = 0},
        {.Name = "PowerFailureThatEndsTheProgramEndsTheWatchdog", .Sent = {SIGPWR}, .Ends = true, .EndsOn = SIGPWR, .Status = 0},
        {.Name = "RealTimeThatEndsTheProgramEndsTheWatchdog",
         .Sent = {SIGRTMIN + 3},
         .Ends = true,
         .EndsOn = SIGRTMIN + 3, .Status = 0},
        {.Name = "ReloadThenStopSignalOfTheImage", .Sent = {SIGHUP, SIGWINCH}, .Ends = true, .EndsOn = SIGWINCH, .Status = 0},
        {.Name = "StopSignalOfTheImageAnsweredWithItsOwnCode",
         .Sent = {SIGWINCH},
         .Ends = true,
         .EndsOn = SIGWINCH,
         .EndsWith = 128 + SIGWINCH, .Status = 128 + SIGWINCH},
        // A reload that failed, a log rotation that crashed: its own error, started again.
        {.Name = "HangUpAnsweredWithAnErrorIsACrash", .Sent = {SIGHUP}, .EndsOn = SIGHUP, .EndsWith = 1},
        {.Name = "WindowChangeAnsweredWithAnErrorIsACrash", .Sent = {SIGWINCH}, .EndsOn = SIGWINCH, .EndsWith = 3},
    }),
    CaseName<PidOneSignalCase>);
// clang-format on

// A signal that comes after a program has ended and before the next starts, as pid 1: a stop
// starts nothing more, and ends with the status of the program that ran; any other has no
// program to reach, and never reaches the new one, which could not yet catch it.
struct BetweenTwoWaitsCase {
  std::string Name;
  int Sent = {};
  int Status = {};  // the probe's: 5, that of the program that ran, or 42, the new one ran on
};

class BetweenTwoWaits : public Watchdog, public testing::WithParamInterface<BetweenTwoWaitsCase> {};

TEST_P(BetweenTwoWaits, ASignalAsPidOne) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".signals", "");
  const pid_t Unshare =
      Guard.Start(AsPidOne({INIT_PROBE, std::to_string(GetParam().Sent), "/bin/sh -c \"exit 5\"", Target}));
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Unshare)) != -1; }));
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Starts().size(), GetParam().Status == 42 ? 1u : 0u);
  EXPECT_EQ(ReadFile(Target + ".signals"), "") << "the new program got a signal meant for the old one";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, BetweenTwoWaits,
    testing::ValuesIn(std::vector<BetweenTwoWaitsCase>{
        {.Name = "StopStartsNothingAndEndsWithTheStatusOfTheProgramThatRan", .Sent = SIGTERM, .Status = 5},
        {.Name = "ReloadIsDropped", .Sent = SIGHUP, .Status = 42},
    }),
    CaseName<BetweenTwoWaitsCase>);
// clang-format on

// Pid 1 leading its process group, as runc and systemd start it, passes a stop to that whole
// group; one in the group of the script that ran `unshare --pid --fork` starts the program in a
// group of its own and passes the stop there. Either way the program's own children hear it
// too, as under tini -g, each once.
class StopReachesTheProgramsGroup : public Watchdog, public testing::WithParamInterface<bool> {};

TEST_P(StopReachesTheProgramsGroup, AsPidOneEveryProcessOfTheProgramHearsAStopOnce) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".signals", "");
  WriteFile(Target + ".family", "");
  std::vector<std::string> Argv = AsPidOne({WATCHDOG_PROGRAM, Target});
  if (GetParam()) Argv.insert(Argv.end() - 2, "/usr/bin/setsid");
  const pid_t Unshare = Guard.Start(Argv, Dir / "watchdog.out");
  ASSERT_NE(AwaitLoggedStart(Target, 1), 0u);
  pid_t One = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<pid_t> Children = ChildrenOf(Unshare);
    return Children.size() == 1 && IsWaiting(One = Children[0]);
  }));
  ASSERT_EQ(getpgid(One) == One, GetParam()) << "pid 1 leads its group only where setsid made it";
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t Program = OnlyLiveChild(One);
    return Program != 0 && ChildrenOf(Program).size() == 2;
  }));
  kill(One, SIGTERM);
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Unshare)) != -1; }));
  EXPECT_EQ(Status, 7);
  EXPECT_EQ(ReadFile(Target + ".signals"), "15\n15\n15\n") << "the program and its two children, once each";
}

INSTANTIATE_TEST_SUITE_P(Watchdog, StopReachesTheProgramsGroup, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "LeadingItsGroup" : "InTheGroupOfItsParent";
                         });

// At a terminal, Ctrl-C reaches the program once, and the watchdog, pid 1, ends with the
// program's status: where pid 1 leads the terminal's foreground group (setsid -c), the
// terminal's own signal reaches the program, which runs in that group, and is not passed again;
// where pid 1 is in the group of the command that made its namespace, the program runs in a
// group of its own, and pid 1 passes the signal there.
class CtrlC : public Watchdog, public testing::WithParamInterface<bool> {};

TEST_P(CtrlC, AtATerminalReachesTheProgramOnceAndEndsPidOne) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".signals", "");
  WriteFile(Target + ".stubborn", "");
  std::vector<std::string> Argv = AsPidOne({WATCHDOG_PROGRAM, Target});
  if (GetParam()) Argv.insert(Argv.end() - 2, {"/usr/bin/setsid", "--ctty"});
  std::vector<char*> Pointers;
  Pointers.reserve(Argv.size() + 1);
  for (std::string& Argument : Argv) Pointers.push_back(Argument.data());
  Pointers.push_back(nullptr);
  int Terminal = -1;
  const pid_t Session = forkpty(&Terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(Session, 0);
  if (Session == 0) {
    execv(Pointers[0], Pointers.data());
    _exit(127);
  }
  Guard.Watch(Session);
  fcntl(Terminal, F_SETFL, O_NONBLOCK);
  ASSERT_NE(AwaitLoggedStart(Target, 1), 0u);
  pid_t One = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<pid_t> Children = ChildrenOf(Session);
    return Children.size() == 1 && IsWaiting(One = Children[0]) && OnlyLiveChild(One) != 0;
  }));
  // Pid 1 is held stopped while the terminal signals, so that what it passes on comes after
  // what the terminal sent the program itself, which would otherwise merge with it.
  kill(One, SIGSTOP);
  const auto Pending = [&] {
    const std::string Status = ReadFile("/proc/" + std::to_string(One) + "/status");
    const std::size_t At = Status.find("ShdPnd:\t");
    return At != std::string::npos && (std::stoull(Status.substr(At + 8), nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile("/proc/" + std::to_string(One) + "/stat").find(") T ") != std::string::npos; }));
  ASSERT_EQ(write(Terminal, "\x03", 1), 1);
  ASSERT_TRUE(WaitUntil(Pending)) << "the terminal's Ctrl-C reached pid 1";
  if (GetParam()) {
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Target + ".signals") == "2\n"; })) << "from the terminal";
  }
  kill(One, SIGCONT);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(Target + ".signals") == "2\n"; }));
  // The program ends on a second stop only: a Ctrl-C that reached it twice ends it.
  EXPECT_TRUE(HoldsFor([&] { return ReadFile(Target + ".signals") == "2\n"; }, 500ms)) << "Ctrl-C reached it twice";
  kill(One, SIGTERM);
  int Status = -1;
  char Shown[256];
  ASSERT_TRUE(WaitUntil([&] {
    while (read(Terminal, Shown, sizeof Shown) > 0) {
    }
    return (Status = Guard.ExitStatus(Session)) != -1;
  }));
  close(Terminal);
  EXPECT_EQ(Status, 7);
  EXPECT_EQ(ReadFile(Target + ".signals"), "2\n15\n") << "Ctrl-C once, then the stop";
  EXPECT_EQ(Starts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, CtrlC, testing::Bool(), [](const testing::TestParamInfo<bool>& Info) {
  return Info.param ? "PidOneLeadingTheForegroundGroup" : "PidOneInTheGroupOfItsParent";
});

// Where calls are refused (pidfds by a sandbox's filter, EPERM, or by a kernel before 5.3,
// ENOSYS; waitid, signalfd, prctl or the calls a wait blocks in by a filter; every new
// descriptor by a limit on open files) the watchdog still waits on the program it started,
// asleep, reaps it once it ended and starts it again, leaving no zombie. A stop ends a plain
// watchdog alone, the program running on; as pid 1 it reaches the program, and the watchdog
// ends with its status.
// The watchdog on Path with Calls refused by deny_calls, as pid 1 of a pid namespace of its own
// where PidOne, each call refused recorded in Record: the process started, which ends with its
// status; the watchdog's own id in Watchdog, 0 where it never ran.
pid_t StartRefusing(ProcessGuard& Guard, const std::string& Refusal, const std::string& Calls, bool PidOne,
                    const std::string& Path, const std::string& Output, const std::string& Record, pid_t& Watchdog) {
  std::vector<std::string> Argv = {DENY_CALLS, Refusal, Calls, WATCHDOG_PROGRAM, Path};
  if (PidOne) Argv = AsPidOne(Argv);
  Argv.insert(Argv.begin(), {DENY_CALLS, "--record", Record});
  const pid_t Started = Guard.Start(Argv, Output);
  Watchdog = Started;
  // Unshare's one child once it runs the watchdog: not the recorder's short-lived parent, a
  // child of the first deny_calls a moment before it becomes unshare.
  const auto RunsTheWatchdog = [](pid_t Pid) {
    std::error_code Unread;
    return std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe", Unread) ==
           std::filesystem::path(WATCHDOG_PROGRAM);
  };
  if (PidOne && !WaitUntil([&] {
        const std::vector<pid_t> Children = ChildrenOf(Started);
        return Children.size() == 1 && RunsTheWatchdog(Watchdog = Children[0]);
      }))
    Watchdog = 0;
  return Started;
}

// Where every call that watches a descriptor is refused: blocked in what waits instead, for a
// signal, a child's end or a second.
bool IsWaitingWithoutPolling(pid_t Pid) {
  const long Call = BlockedIn(Pid);
  for (const long Wait : {long{SYS_rt_sigtimedwait}, long{SYS_waitid}, long{SYS_wait4}, long{SYS_clock_nanosleep},
                          long{SYS_nanosleep}, long{SYS_futex}})
    if (Call == Wait) return true;
  return false;
}

// Each of Calls (as deny_calls takes them) that the record does not hold: a refusal that no
// call the watchdog made met, which a row could not fail by.
std::string CallsNotRefused(const std::string& Record, const std::string& Calls, const std::string& NotMade) {
  std::set<std::string> Refused;
  std::istringstream Lines(ReadFile(Record));
  for (std::string Line; std::getline(Lines, Line);) Refused.insert(Line);
  std::string Missing;
  std::istringstream Each(Calls);
  for (std::string Call; std::getline(Each, Call, ',');)
    if (Call != "descriptors" && Refused.count(Call) == 0 &&
        ("," + NotMade + ",").find("," + Call + ",") == std::string::npos)
      Missing += (Missing.empty() ? "" : ",") + Call;
  return Missing;
}

struct RefusedCallsCase {
  std::string Name;
  std::string Refusal = {};
  std::string Calls = {};    // as deny_calls takes them
  std::string NotMade = {};  // of Calls, those this path never makes, each said why
  bool AsPidOne = {};
  long WaitsIn = -1;   // where it matters, the call the wait blocks in
  int StopStatus = 7;  // as pid 1, how a stop ends it: with the program's status where it can be read
};

class RefusedCalls : public Watchdog, public testing::WithParamInterface<RefusedCallsCase> {};

TEST_P(RefusedCalls, TheProgramItStartedIsWaitedOnAndReaped) {
  if (GetParam().AsPidOne) SKIP_WITHOUT_ROOT("a pid namespace");
#if defined(__SANITIZE_ADDRESS__)
  if (GetParam().Calls.find("descriptors") != std::string::npos)
    GTEST_SKIP() << "the sanitizer's own runtime needs descriptors of its own";
#endif
  WriteFile(Target + ".signals", "");
  pid_t Watching = 0;
  const pid_t Started = StartRefusing(Guard, GetParam().Refusal, GetParam().Calls, GetParam().AsPidOne, Target,
                                      Dir / "watchdog.out", Dir / "refused", Watching);
  ASSERT_NE(Watching, 0);
  pid_t Program = 0;
  for (std::size_t Count = 1; Count <= 2; ++Count) {
    ASSERT_NE(AwaitLoggedStart(Target, Count), 0u);
    ASSERT_TRUE(WaitUntil([&] {
      return (Program = OnlyLiveChild(Watching)) != 0 && (IsWaiting(Watching) || IsWaitingWithoutPolling(Watching));
    }));
    EXPECT_TRUE(SleepsFor2s(Watching)) << "start " << Count << ": the wait spins";
    EXPECT_TRUE(IsAlive(Program)) << "start " << Count;
    if (GetParam().WaitsIn >= 0) {
      EXPECT_EQ(BlockedIn(Watching), GetParam().WaitsIn) << "start " << Count;
    }
    // However it was started: with no signal held, in a group of its own where pid 1 leads none.
    EXPECT_EQ(BlockedSignals(Program), 0u) << "start " << Count;
    EXPECT_EQ(getpgid(Program), GetParam().AsPidOne ? Program : Started) << "start " << Count;
    EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(Watching) == std::vector<pid_t>{Program}; }))
        << "start " << Count << ": the program alone, no zombie beside it";
    if (Count == 1) kill(Program, SIGKILL);
  }
  kill(Watching, SIGTERM);
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Started)) != -1; }));
  if (GetParam().AsPidOne) {
    EXPECT_EQ(Status, GetParam().StopStatus) << "the program's own status, where it can be read";
    EXPECT_EQ(ReadFile(Target + ".signals"), "15\n");
  } else {
    EXPECT_EQ(Status, 128 + SIGTERM);
    EXPECT_TRUE(IsAlive(Program)) << "a plain watchdog's stop ends it alone";
    EXPECT_EQ(ReadFile(Target + ".signals"), "");
  }
  EXPECT_EQ(CallsNotRefused(Dir / "refused", GetParam().Calls, GetParam().NotMade), "")
      << "never made, so never refused";
}

// clang-format off
// The program it started is signalled by its id: only an adopted copy by its pidfd (AdoptedCopy).
constexpr const char* Signalled = "pidfd_send_signal";

INSTANTIATE_TEST_SUITE_P(
    Watchdog, RefusedCalls,
    testing::ValuesIn(std::vector<RefusedCallsCase>{
        {.Name = "PidFdsRefusedBySandbox", .Refusal = "EPERM", .Calls = "pidfd_open,pidfd_send_signal", .NotMade = Signalled},
        {.Name = "PidFdsMissingFromKernel", .Refusal = "ENOSYS", .Calls = "pidfd_open,pidfd_send_signal", .NotMade = Signalled},
        {.Name = "PidFdsRefusedBySandboxAsPidOne",
         .Refusal = "EPERM",
         .Calls = "pidfd_open,pidfd_send_signal", .NotMade = Signalled,
         .AsPidOne = true},
        {.Name = "PidFdsMissingFromKernelAsPidOne",
         .Refusal = "ENOSYS",
         .Calls = "pidfd_open,pidfd_send_signal", .NotMade = Signalled,
         .AsPidOne = true},
        {.Name = "WaitIdRefused", .Refusal = "EPERM", .Calls = "waitid"},
        {.Name = "WaitIdRefusedAsPidOne", .Refusal = "EPERM", .Calls = "waitid", .AsPidOne = true},
        {.Name = "PidFdsAndWaitIdRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "pidfd_open,pidfd_send_signal,waitid", .NotMade = Signalled,
         .AsPidOne = true},
        // No end can be read: the kernel reaps, and a stop ends pid 1 as the signal asks.
        {.Name = "WaitIdAndWait4Refused", .Refusal = "EPERM", .Calls = "waitid,wait4"},
        {.Name = "WaitIdAndWait4RefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "waitid,wait4",
         .AsPidOne = true,
         .StopStatus = 128 + SIGTERM},
        // Pid 1 reaps orphans without asking whether it is a subreaper: prctl is asked elsewhere.
        {.Name = "PrctlRefused", .Refusal = "EPERM", .Calls = "prctl"},
        {.Name = "NoDescriptorsLeft", .Refusal = "EPERM", .Calls = "descriptors"},
        {.Name = "NoDescriptorsLeftAsPidOne", .Refusal = "EPERM", .Calls = "descriptors", .AsPidOne = true},
        {.Name = "PpollRefused", .Refusal = "EPERM", .Calls = "ppoll"},
        {.Name = "PpollRefusedAsPidOne", .Refusal = "EPERM", .Calls = "ppoll", .AsPidOne = true},
        {.Name = "PpollAndPidFdsRefused", .Refusal = "EPERM", .Calls = "ppoll,pidfd_open,pidfd_send_signal", .NotMade = Signalled},
        {.Name = "PpollAndPidFdsRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "ppoll,pidfd_open,pidfd_send_signal", .NotMade = Signalled,
         .AsPidOne = true},
        {.Name = "PpollAndPselectRefused", .Refusal = "EPERM", .Calls = "ppoll,pselect6"},
        {.Name = "PpollAndPselectRefusedAsPidOne", .Refusal = "EPERM", .Calls = "ppoll,pselect6", .AsPidOne = true},
        // Poll comes after pselect6, which is not refused here: the row is ppoll's refusal by ENOSYS.
        {.Name = "PpollAndPollRefusedAsPidOne", .Refusal = "ENOSYS", .Calls = "ppoll,poll", .NotMade = "poll", .AsPidOne = true},
        {.Name = "WaitCallsAndPidFdsRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "ppoll,pselect6,pidfd_open,pidfd_send_signal", .NotMade = Signalled,
         .AsPidOne = true},
        // posix_spawn builds on clone3, and falls back to clone only on ENOSYS.
        {.Name = "Clone3RefusedBySandbox", .Refusal = "EPERM", .Calls = "clone3"},
        {.Name = "Clone3RefusedBySandboxAsPidOne", .Refusal = "EPERM", .Calls = "clone3", .AsPidOne = true},
        // With no signal to pass on, its own child's end is waited for by its reap.
        {.Name = "EveryWaitRefused", .Refusal = "EPERM", .Calls = "ppoll,pselect6,poll,select", .WaitsIn = SYS_waitid},
        {.Name = "EveryWaitRefusedAsPidOne", .Refusal = "EPERM", .Calls = "ppoll,pselect6,poll,select", .AsPidOne = true},
        {.Name = "EveryWaitAndPidFdsRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "ppoll,pselect6,poll,select,pidfd_open,pidfd_send_signal", .NotMade = Signalled,
         .AsPidOne = true},
        {.Name = "EveryWaitAndSigTimedWaitRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "ppoll,pselect6,poll,select,rt_sigtimedwait",
         .AsPidOne = true},
        {.Name = "EveryWaitAndPauseRefusedAsPidOne",
         .Refusal = "EPERM",
         .Calls = "ppoll,pselect6,poll,select,rt_sigtimedwait,clock_nanosleep,nanosleep",
         .AsPidOne = true},
        {.Name = "AllOfThemAsPidOne",
         .Refusal = "EPERM",
         .Calls = "pidfd_open,pidfd_send_signal,waitid,signalfd4,prctl,descriptors",
         // As above; and no product file calls signalfd4.
         .NotMade = "pidfd_send_signal,signalfd4,prctl",
         .AsPidOne = true},
    }),
    CaseName<RefusedCallsCase>);
// clang-format on

// Where the calls a pause blocks in are refused, it still sleeps out its length, and a stop
// still ends it: a plain watchdog dies of it, pid 1 ends at once with 128 + the signal, well
// before the pause would have ended.
struct RefusedPauseCase {
  std::string Name;
  std::string Calls = {};  // as deny_calls takes them, refused with EPERM
  bool AsPidOne = {};
  std::string NotMade = {};  // of Calls, those this path never makes, each said why
};

class RefusedPause : public Watchdog, public testing::WithParamInterface<RefusedPauseCase> {};

TEST_P(RefusedPause, StillSleepsAndEndsOnAStop) {
  if (GetParam().AsPidOne) SKIP_WITHOUT_ROOT("a pid namespace");
  pid_t Pausing = 0;
  const pid_t Started = StartRefusing(Guard, "EPERM", GetParam().Calls, GetParam().AsPidOne, Dir / "missing",
                                      Dir / "watchdog.out", Dir / "refused", Pausing);
  ASSERT_NE(Pausing, 0);
  EXPECT_TRUE(SleepsFor2s(Pausing)) << "the pause spins";
  // Pid 1 drops a reload: there is no program to reach.
  if (GetParam().AsPidOne) kill(Pausing, SIGHUP);
  kill(Pausing, SIGTERM);
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Started)) != -1; }, Pause / 2))
      << "the stop waited for the pause, or was lost";
  EXPECT_EQ(Status, 128 + SIGTERM);
  EXPECT_EQ(CallsNotRefused(Dir / "refused", GetParam().Calls, GetParam().NotMade), "")
      << "never made, so never refused";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, RefusedPause,
    testing::ValuesIn(std::vector<RefusedPauseCase>{
        {.Name = "ClockNanosleepRefused", .Calls = "clock_nanosleep"},
        {.Name = "ClockNanosleepAndNanosleepRefused", .Calls = "clock_nanosleep,nanosleep"},
        {.Name = "SigTimedWaitRefusedAsPidOne", .Calls = "rt_sigtimedwait", .AsPidOne = true},
        {.Name = "SigTimedWaitAndPpollRefusedAsPidOne", .Calls = "rt_sigtimedwait,ppoll", .AsPidOne = true},
        {.Name = "EverySleepAndWaitRefused", .Calls = "clock_nanosleep,nanosleep,ppoll,pselect6,poll,select"},
        {.Name = "EverySleepAndWaitRefusedAsPidOne",
         .Calls = "rt_sigtimedwait,clock_nanosleep,nanosleep,ppoll,pselect6,poll,select",
         .AsPidOne = true},
        {.Name = "SigTimedWaitPpollAndPselectRefusedAsPidOne",
         .Calls = "rt_sigtimedwait,ppoll,pselect6",
         .AsPidOne = true},
    }),
    CaseName<RefusedPauseCase>);
// clang-format on

// A stop while the watchdog waits on a copy it adopted, one that is not its child (started
// into its namespace from outside, or before it): the stop reaches the copy, and since no call
// can read the end of a process that is not ours, the watchdog ends as the stop asks, pid 1
// with 128 + the signal, a service's main process dying of it; never with a status no process
// gave.
// Where every call that watches a pidfd is refused, its end is looked for a second at a time.
struct AdoptedCopyCase {
  std::string Name;
  bool AsPidOne = {};
  std::vector<std::string> Refusing = {};  // as deny_calls takes them
};

class AdoptedCopy : public Watchdog, public testing::WithParamInterface<AdoptedCopyCase> {};

TEST_P(AdoptedCopy, StopEndsTheWatchdogAsTheSignalAsks) {
  const bool AsPidOne = GetParam().AsPidOne;
  const std::vector<std::string>& Refusing = GetParam().Refusing;
  if (AsPidOne) SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".signals", "");
  pid_t Started = 0, Watching = 0, Copy = 0;
  if (AsPidOne) {
    Watching = StartAsPidOne(Guard, Target, Dir / "watchdog.out", &Started, Refusing);
    ASSERT_NE(Watching, 0);
    ASSERT_NE(AwaitLoggedStart(Target, 1), 0u);
    pid_t Own = 0;
    ASSERT_TRUE(WaitUntil([&] { return (Own = OnlyLiveChild(Watching)) != 0; }));
    // Into its namespaces from outside, a child of nsenter's.
    const pid_t Entering = Guard.Spawn({"/usr/bin/nsenter", "-t", std::to_string(Watching), "-p", "-m", Target});
    ASSERT_NE(AwaitLoggedStart(Target, 2), 0u);
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(Entering).size() == 1; }));
    Copy = ChildrenOf(Entering)[0];
    kill(Own, SIGKILL);
  } else {
    Copy = RunCopy();
    std::vector<std::string> Argv = {"/bin/sh", "-c", "SYSTEMD_EXEC_PID=$$ exec \"$@\"", "sh"};
    if (!Refusing.empty()) Argv.push_back(DENY_CALLS);
    Argv.insert(Argv.end(), Refusing.begin(), Refusing.end());
    Argv.insert(Argv.end(), {WATCHDOG_PROGRAM, Target});
    Started = Guard.Start(Argv, Dir / "watchdog.out");
    Watching = Started;
  }
  // Waiting on the copy, none of its children: past the end of its own, whose status a stop
  // taken before the copy was opened would end it with.
  ASSERT_TRUE(WaitUntil([&] {
    return PidFdsHeldBy(Watching) == std::set<pid_t>{Copy} &&
           (IsWaiting(Watching) || IsWaitingWithoutPolling(Watching));
  }));
  if (!Refusing.empty()) {
    EXPECT_TRUE(SleepsFor2s(Watching)) << "the wait spins";
  }
  EXPECT_TRUE(ChildrenOf(Watching).empty());
  kill(Watching, SIGTERM);
  int Status = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(Started, &Status, WNOHANG) == Started; }));
  EXPECT_EQ(ReadFile(Target + ".signals"), "15\n") << "the copy got the stop";
  if (AsPidOne) {
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 128 + SIGTERM) << "status " << Status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGTERM) << "status " << Status;
  }
  EXPECT_EQ(Starts().size(), AsPidOne ? 2u : 1u) << "nothing started after the stop";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, AdoptedCopy,
    testing::ValuesIn(std::vector<AdoptedCopyCase>{
        {.Name = "AsPidOne", .AsPidOne = true},
        {.Name = "AsAServicesMainProcess"},
        {.Name = "AsPidOneWithEveryWaitRefused", .AsPidOne = true, .Refusing = {"EPERM", "ppoll,pselect6,poll,select"}},
        {.Name = "AsAServicesMainProcessWithEveryWaitRefused", .Refusing = {"EPERM", "ppoll,pselect6,poll,select"}},
        {.Name = "AsAServicesMainProcessWithEveryWaitAndSigTimedWaitRefused",
         .Refusing = {"EPERM", "ppoll,pselect6,poll,select,rt_sigtimedwait"}},
    }),
    CaseName<AdoptedCopyCase>);
// clang-format on

// As a systemd service's main process ($SYSTEMD_EXEC_PID its own id) the watchdog passes a stop
// to the program and ends as it did: by its exit code, or dying of the same signal, which
// systemd counts as a clean stop; it tells the service manager it is ready once the program
// runs, and the program does not inherit the manager's socket. A child of the service (any
// other id) is a plain program: the stop ends it alone.
struct ServiceCase {
  std::string Name;
  bool Main = {};     // $SYSTEMD_EXEC_PID is the watchdog's own id
  bool Handles = {};  // the program ends with status 7 on SIGTERM, else dies of it
  int Status = {};    // how the watchdog ended, as waitpid tells it
};

class Service : public Watchdog, public testing::WithParamInterface<ServiceCase> {};

TEST_P(Service, StopAndReadiness) {
  if (GetParam().Handles) WriteFile(Target + ".signals", "");
  const std::string Socket = Dir / "notify";
  const int Listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(Listener, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strncpy(Address.sun_path, Socket.c_str(), sizeof Address.sun_path - 1);
  const bool Bound = bind(Listener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  const auto Received = [&] {
    char Message[64] = "";
    const ssize_t Length = recv(Listener, Message, sizeof Message - 1, 0);
    return Length > 0 ? std::string(Message, static_cast<std::size_t>(Length)) : std::string();
  };
  const std::string Service = GetParam().Main ? "$$" : "1";
  const pid_t Watching =
      Guard.Start({"/bin/sh", "-c", "SYSTEMD_EXEC_PID=" + Service + " NOTIFY_SOCKET=\"$2\" exec \"$0\" \"$1\"",
                   WATCHDOG_PROGRAM, Target, Socket},
                  Dir / "watchdog.out");
  WatchdogPid = Watching;
  ASSERT_TRUE(Bound);
  const pid_t Program = AwaitStartWaitedOn(1);
  const std::string Environment = ReadFile("/proc/" + std::to_string(Program) + "/environ");
  EXPECT_EQ(Environment.find("NOTIFY_SOCKET=") == std::string::npos, GetParam().Main) << "the manager's socket";
  std::string Told;
  if (GetParam().Main) {
    EXPECT_TRUE(WaitUntil([&] { return (Told = Received()) == "READY=1"; })) << Told;
  }
  kill(Watching, SIGTERM);
  int Status = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(Watching, &Status, WNOHANG) == Watching; }));
  EXPECT_EQ(Status, GetParam().Status) << "exited " << WIFEXITED(Status) << ", status " << WEXITSTATUS(Status);
  EXPECT_EQ(IsAlive(Program), !GetParam().Main) << "the program heard the stop";
  EXPECT_EQ(Received(), "") << "told the manager more";
  close(Listener);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, Service,
    testing::ValuesIn(std::vector<ServiceCase>{
        {.Name = "MainProcessEndsWithTheProgramsStatus", .Main = true, .Handles = true, .Status = 7 << 8},
        {.Name = "MainProcessDiesOfTheSignalThatEndedTheProgram", .Main = true, .Status = SIGTERM},
        {.Name = "ChildOfTheServiceIsAPlainProgram", .Handles = true, .Status = SIGTERM},
    }),
    CaseName<ServiceCase>);
// clang-format on

// A signal ignored when the watchdog starts (systemd starts a service with SIGPIPE ignored,
// IgnoreSIGPIPE=yes) stays ignored for every program it starts, not the first alone, however
// it is started.
struct IgnoredAtStartCase {
  std::string Name;
  bool AsPidOne = {};
  std::string Refused = {};  // calls deny_calls refuses with EPERM
};

class IgnoredAtStart : public Watchdog, public testing::WithParamInterface<IgnoredAtStartCase> {};

TEST_P(IgnoredAtStart, StaysIgnoredForEveryProgramStarted) {
  const auto& Case = GetParam();
  if (Case.AsPidOne) SKIP_WITHOUT_ROOT("a pid namespace");
  std::vector<std::string> Command = {"/bin/sh", "-c", "trap '' PIPE XFSZ; SYSTEMD_EXEC_PID=$$ exec \"$@\"", "sh"};
  if (!Case.Refused.empty()) Command.insert(Command.end(), {DENY_CALLS, "EPERM", Case.Refused});
  Command.insert(Command.end(), {WATCHDOG_PROGRAM, Target});
  const pid_t Started = Guard.Start(Case.AsPidOne ? AsPidOne(Command) : Command, Dir / "watchdog.out");
  pid_t Watching = Started;
  if (Case.AsPidOne) {
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(Started).size() == 1 && (Watching = ChildrenOf(Started)[0]) != 0; }));
  }
  const unsigned long long Ignored = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
  pid_t Last = 0;
  for (std::size_t Count = 1; Count <= 3; ++Count) {
    ASSERT_NE(AwaitLoggedStart(Target, Count), 0u);
    pid_t Program = 0;
    ASSERT_TRUE(
        WaitUntil([&] { return (Program = OnlyLiveChild(Watching)) != 0 && Program != Last && IsWaiting(Watching); }));
    EXPECT_EQ(IgnoredSignals(Program) & Ignored, Ignored) << "start " << Count;
    kill(Last = Program, SIGKILL);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, IgnoredAtStart,
    testing::ValuesIn(std::vector<IgnoredAtStartCase>{
        {.Name = "AsPidOne", .AsPidOne = true},
        {.Name = "AsAServicesMainProcess"},
        {.Name = "AsPidOneWithClone3Refused", .AsPidOne = true, .Refused = "clone3"},
    }),
    CaseName<IgnoredAtStartCase>);
// clang-format on

// A service manager that stops reading its notify socket neither hangs the watchdog, which
// still starts the program again and hears a stop, nor is waited for: what it cannot take is
// dropped.
TEST_F(Watchdog, FullNotifySocketNeitherHangsTheWatchdogNorLosesAStop) {
  const std::string Socket = Dir / "notify";
  const int Listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int Filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(Listener, 0);
  ASSERT_GE(Filler, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strncpy(Address.sun_path, Socket.c_str(), sizeof Address.sun_path - 1);
  ASSERT_EQ(bind(Listener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);
  int Queued = 0;
  while (sendto(Filler, "X", 1, 0, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 1) ++Queued;
  ASSERT_EQ(errno, EAGAIN) << "after " << Queued;
  close(Filler);
  const pid_t Watching = Guard.Start({"/bin/sh", "-c", "SYSTEMD_EXEC_PID=$$ NOTIFY_SOCKET=\"$2\" exec \"$0\" \"$1\"",
                                      WATCHDOG_PROGRAM, Target, Socket},
                                     Dir / "watchdog.out");
  WatchdogPid = Watching;
  kill(AwaitStartWaitedOn(1), SIGKILL);
  const pid_t Second = AwaitStartWaitedOn(2);
  kill(Watching, SIGTERM);
  int Status = -1;
  EXPECT_TRUE(WaitUntil([&] { return (Status = Guard.ExitStatus(Watching)) != -1; })) << "the stop was lost";
  EXPECT_EQ(Status, 128 + SIGTERM) << "dies of the signal that ended the program";
  EXPECT_FALSE(IsAlive(Second)) << "the program heard the stop";
  close(Listener);
}

// As pid 1, a copy it adopted that is its child (an orphan handed to it, as a daemon's) has a
// status that can be read: one that crashes after a reload request it was passed is started
// again, as a program the watchdog started is.
TEST_F(Watchdog, AsPidOneAnAdoptedOrphanThatCrashesAfterAPassedSignalIsStartedAgain) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".daemon", "");
  WriteFile(Target + ".signals", "");
  pid_t Unshare = 0;
  const pid_t One = StartAsPidOne(Guard, Target, Dir / "watchdog.out", &Unshare);
  ASSERT_NE(One, 0);
  pid_t Copy = 0;
  ASSERT_TRUE(WaitUntil([&] {
    return Starts().size() == 2 && (Copy = OnlyLiveChild(One)) != 0 && PidFdsHeldBy(One) == std::set<pid_t>{Copy} &&
           IsWaiting(One);
  })) << "the daemon's child, handed to pid 1, adopted";
  kill(One, SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(Target + ".signals") == "1\n"; }));
  kill(Copy, SIGSEGV);
  EXPECT_TRUE(WaitUntil([&] { return Starts().size() >= 3; })) << "the crash ended the watchdog";
  EXPECT_EQ(Guard.ExitStatus(Unshare), -1);
}

#if defined(__x86_64__)
// With ppoll and pselect6 refused, the wait is a poll a second at a time with the held signals
// let through around it. A signal that comes as the program ends, taken by its recorder as the
// poll reports the end, is handled before anything else: a stop starts nothing more, another
// signal never reaches the next program. Staged by holding the watchdog, a service's main
// process, at the entry of a poll until the program has ended and the signal is pending.
struct SignalAsTheProgramEndsCase {
  std::string Name;
  int Sent = {};
  bool Ends = {};  // the watchdog ends as the program did
};

class SignalAsTheProgramEnds : public Watchdog, public testing::WithParamInterface<SignalAsTheProgramEndsCase> {};

TEST_P(SignalAsTheProgramEnds, WithPpollAndPselectRefusedIsHandledFirst) {
  WriteFile(Target + ".signals", "");
  const pid_t Watching =
      Guard.Start({"/bin/sh", "-c", "SYSTEMD_EXEC_PID=$$ exec \"$0\" EPERM ppoll,pselect6 \"$1\" \"$2\"", DENY_CALLS,
                   WATCHDOG_PROGRAM, Target},
                  Dir / "watchdog.out");
  WatchdogPid = Watching;
  const pid_t First = AwaitStartWaitedOn(1);
  ASSERT_TRUE(WaitUntil([&] { return IsWaiting(Watching); }));
  ASSERT_EQ(ptrace(PTRACE_SEIZE, Watching, nullptr, PTRACE_O_TRACESYSGOOD), 0) << std::strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, Watching, nullptr, nullptr), 0);
  int Status = 0;
  for (int Signal = 0;;) {
    ASSERT_EQ(waitpid(Watching, &Status, __WALL), Watching);
    ASSERT_TRUE(WIFSTOPPED(Status)) << "the watchdog ended";
    const bool Call = WSTOPSIG(Status) == (SIGTRAP | 0x80);
    Signal = Call || (Status >> 16) != 0 ? 0 : WSTOPSIG(Status);
    user_regs_struct Registers{};
    if (Call && ptrace(PTRACE_GETREGS, Watching, nullptr, &Registers) == 0 &&
        Registers.rax == static_cast<unsigned long long>(-ENOSYS) && Registers.orig_rax == SYS_poll)
      break;
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, Watching, nullptr, Signal), 0);
  }
  kill(First, SIGKILL);
  const bool Ended =
      WaitUntil([&] { return ReadFile("/proc/" + std::to_string(First) + "/stat").find(") Z ") != std::string::npos; });
  kill(Watching, GetParam().Sent);
  ASSERT_EQ(ptrace(PTRACE_DETACH, Watching, nullptr, nullptr), 0);
  ASSERT_TRUE(Ended);
  if (GetParam().Ends) {
    int Ending = -1;
    ASSERT_TRUE(WaitUntil([&] { return (Ending = Guard.ExitStatus(Watching)) != -1; }));
    EXPECT_EQ(Ending, 128 + SIGKILL) << "as the program ended";
    EXPECT_EQ(Starts().size(), 1u) << "nothing started after the stop";
  } else {
    AwaitStartWaitedOn(2);
    EXPECT_TRUE(HoldsFor([&] { return Guard.ExitStatus(Watching) == -1; }, 1s)) << "the watchdog ended";
    EXPECT_EQ(Starts().size(), 2u);
  }
  EXPECT_EQ(ReadFile(Target + ".signals"), "") << "the next program got the signal";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Watchdog, SignalAsTheProgramEnds,
    testing::ValuesIn(std::vector<SignalAsTheProgramEndsCase>{
        {.Name = "StopStartsNothingMore", .Sent = SIGTERM, .Ends = true},
        {.Name = "ReloadNeverReachesTheNextProgram", .Sent = SIGHUP},
    }),
    CaseName<SignalAsTheProgramEndsCase>);
// clang-format on
#endif

TEST_F(Watchdog, AsPidOneReapsTheOrphansThatEndWhileItPauses) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  WriteFile(Target + ".orphan", "");
  const pid_t One = StartAsPidOne(Guard, Target, Dir / "watchdog.out");
  ASSERT_NE(One, 0);
  ASSERT_NE(AwaitLoggedStart(Target, 1), 0u);
  pid_t Running = 0;
  ASSERT_TRUE(WaitUntil([&] { return (Running = OnlyLiveChild(One)) != 0; }));
  // No launch can follow: the watchdog pauses with the orphan the target left.
  ASSERT_EQ(unlink(Target.c_str()), 0);
  kill(Running, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return IsPausing(One); }));
  EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(One).empty(); }, 60s)) << "the orphan is still a zombie";
}

TEST_F(Watchdog, AsPidOneKeepsWaitingOnItsTargetWhileOrphansEnd) {
  SKIP_WITHOUT_ROOT("a pid namespace");
  // The target leaves an orphan that ends while the target runs on.
  const std::string Script = Dir / "script";
  WriteFile(Script, "#!/bin/sh\n( ( sleep 0.2; : >\"$0.ended\" ) & )\nexec sleep 1000\n", 0755);
  const pid_t One = StartAsPidOne(Guard, Script, Dir / "watchdog.out");
  ASSERT_NE(One, 0);
  ASSERT_TRUE(WaitUntil([&] { return access((Script + ".ended").c_str(), F_OK) == 0; }));
  pid_t Running = 0;
  EXPECT_TRUE(WaitUntil([&] { return (Running = OnlyLiveChild(One)) != 0; }))
      << "the orphan's end must not end the wait, which would leave it a zombie";
  EXPECT_TRUE(IsWaiting(One));
}

#if defined(__x86_64__)
// Run as pid 1 of a pid namespace, where ids are handed out in order: runs a copy of the
// target, then the watchdog under ptrace; as the watchdog is about to open the copy it listed,
// ends the copy and gives its id to Stranger. Says in Report how that went; never returns.
[[noreturn]] void StageIdTakenBeforeTheOpen(const std::string& Target, const std::string& Stranger,
                                            const std::string& Report) {
  const auto Fail = [&](const std::string& Why) {
    WriteFile(Report, "failed: " + Why + "\n");
    _exit(1);
  };
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", 0, nullptr) != 0)
    Fail("mounting /proc");
  const pid_t Copy = fork();
  if (Copy == 0) {
    execl(Target.c_str(), Target.c_str(), nullptr);
    _exit(127);
  }
  if (AwaitLoggedStart(Target, 1) == 0) Fail("the copy did not start");
  const pid_t Watched = fork();
  if (Watched == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(WATCHDOG_PROGRAM, WATCHDOG_PROGRAM, Target.c_str(), nullptr);
    _exit(127);
  }
  int Status = 0;
  if (waitpid(Watched, &Status, 0) != Watched || !WIFSTOPPED(Status)) Fail("the watchdog did not stop at its start");
  ptrace(PTRACE_SETOPTIONS, Watched, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  for (int Signal = 0;;) {
    ptrace(PTRACE_SYSCALL, Watched, nullptr, Signal);
    if (waitpid(Watched, &Status, 0) != Watched || !WIFSTOPPED(Status)) Fail("the watchdog ended");
    Signal = WSTOPSIG(Status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(Status);
    user_regs_struct Registers{};
    if (Signal != 0 || ptrace(PTRACE_GETREGS, Watched, nullptr, &Registers) != 0) continue;
    // At a call's entry, before the kernel has run it.
    const bool Entering = Registers.rax == static_cast<unsigned long long>(-ENOSYS);
    if (Entering && Registers.orig_rax == SYS_pidfd_open && Registers.rdi == static_cast<unsigned long long>(Copy))
      break;
  }
  kill(Copy, SIGKILL);
  waitpid(Copy, nullptr, 0);
  const std::string Last = std::to_string(Copy - 1);
  const int Next = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (Next < 0 || write(Next, Last.data(), Last.size()) != static_cast<ssize_t>(Last.size()))
    Fail("choosing the next id");
  close(Next);
  const pid_t Taker = fork();
  if (Taker == 0) {
    execl(Stranger.c_str(), Stranger.c_str(), nullptr);
    _exit(127);
  }
  if (Taker != Copy) Fail("the stranger got id " + std::to_string(Taker) + ", not " + std::to_string(Copy));
  if (AwaitLoggedStart(Stranger, 1) == 0) Fail("the stranger did not start");
  ptrace(PTRACE_DETACH, Watched, nullptr, nullptr);
  WriteFile(Report, "staged\n");
  for (;;)
    if (waitpid(-1, nullptr, 0) == -1 && errno == ECHILD) pause();
}

TEST_F(Watchdog, IdTakenByAnotherProgramBetweenListingAndOpenIsNotWaitedOn) {
  SKIP_WITHOUT_ROOT("choosing the next id in a pid namespace");
  const std::string Stranger = CopyExecutable(TARGET_PROGRAM, Dir / "stranger");
  const std::string Report = Dir / "staged";
  const pid_t Stager = fork();
  if (Stager == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      WriteFile(Report, "failed: unshare\n");
      _exit(1);
    }
    const pid_t One = fork();
    if (One == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      StageIdTakenBeforeTheOpen(Target, Stranger, Report);
    }
    waitpid(One, nullptr, 0);
    _exit(0);
  }
  ASSERT_GT(Stager, 0);
  Guard.Watch(Stager);
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Report).empty(); }));
  ASSERT_EQ(ReadFile(Report), "staged\n");
  // Opened, the id named the stranger; the next listing showed that, so the target was started.
  EXPECT_NE(AwaitLoggedStart(Target, 2), 0u);
  EXPECT_EQ(ReadStarts(Stranger).size(), 1u);
}
#endif

}  // namespace
