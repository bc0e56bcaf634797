#include "tests/support/support_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/processes.h"

extern char** environ;

std::string WatchdogProgram() { return WATCHDOG_PROGRAM; }
std::string TargetProgram() { return TARGET_PROGRAM; }

std::string ProgramName(const std::string& Stem) { return Stem; }
std::string SearchKey(const std::string& Path) { return Path; }

void Kill(pid_t Process) {
  Step("ending process " + std::to_string(Process));
  kill(Process, SIGKILL);
  WaitUntil([&] { return !IsAlive(Process); });
}

std::set<pid_t> WaitedOnBy(pid_t Watchdog) { return PidFdsHeldBy(Watchdog); }

void SetVariable(const std::string& Name, const char* Value) {
  if (Value != nullptr)
    setenv(Name.c_str(), Value, 1);
  else
    unsetenv(Name.c_str());
}

ProcessGuard::ProcessGuard() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

ProcessGuard::~ProcessGuard() { EndAll(); }

pid_t ProcessGuard::Start(const std::vector<std::string>& Argv, const std::string& Output,
                          const std::string& Directory) {
  return Spawn(Argv, Output, true, {}, Directory);
}

void ProcessGuard::Watch(pid_t Pid) { Pids.insert(Pid); }

namespace {

// A start that never comes back, with its child half made, as one held inside the platform's
// start: made on purpose, where TEST_STALL_START is the file name of the program started, to
// show a case past its deadline.
void StallIfAsked(const std::string& Program) {
  const char* Stalled = std::getenv("TEST_STALL_START");
  if (Stalled == nullptr || std::filesystem::path(Program).filename() != Stalled) return;
  const pid_t Half = fork();
  if (Half == 0)
    for (;;) pause();
  if (Half > 0) waitpid(Half, nullptr, 0);
  for (;;) pause();
}

}  // namespace

pid_t ProcessGuard::Spawn(const std::vector<std::string>& Argv, const std::string& Output, bool Group,
                          const std::vector<std::string>& Environment, const std::string& Directory) {
  std::vector<char*> Args, Env;
  for (const auto& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
  Args.push_back(nullptr);
  // A variable given replaces ours of that name: the first of a name is the one read.
  const auto Given = [&](const char* Variable) {
    const std::string_view Name(Variable, std::strcspn(Variable, "="));
    return std::any_of(Environment.begin(), Environment.end(), [&](const std::string& Setting) {
      return Setting.size() > Name.size() && Setting.compare(0, Name.size(), Name) == 0 && Setting[Name.size()] == '=';
    });
  };
  for (char** Variable = environ; *Variable != nullptr; ++Variable)
    if (!Given(*Variable)) Env.push_back(*Variable);
  for (const auto& Variable : Environment) Env.push_back(const_cast<char*>(Variable.c_str()));
  Env.push_back(nullptr);
  std::string Line;
  for (const auto& Arg : Argv) Line += (Line.empty() ? "" : " ") + Arg;
  Step("starting " + Line);
  StallIfAsked(Argv.at(0));
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  if (Group) {
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&Attributes, 0);
  }
  pid_t Pid = 0;
  const int Failed = posix_spawn(&Pid, Args[0], &Actions, &Attributes, Args.data(), Env.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  if (Failed != 0) throw std::runtime_error("cannot start " + Argv[0]);
  Pids.insert(Pid);
  if (Group) Groups.insert(Pid);
  return Pid;
}

namespace {

// Whether Pid is a child of ours that no wait has reaped: only then is the id surely still its.
bool IsUnreapedChild(pid_t Pid) {
  siginfo_t Info{};
  return waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

void ProcessGuard::EndAll() {
  // Only by an id that is still ours: one the test reaped, or a program that ended long ago,
  // may by now name anyone's process, which tests run beside other work would end. A group
  // goes with its leader while that is unreaped; what else is left below us, orphans come back
  // to us as the subreaper, ends with EndAllWeStarted.
  for (pid_t Group : Groups)
    if (IsUnreapedChild(Group)) kill(-Group, SIGKILL);
  for (pid_t Pid : Pids)
    if (IsUnreapedChild(Pid)) kill(Pid, SIGKILL);
  Groups.clear();
  Pids.clear();
  EndAllWeStarted();
  // Everything left is ours to reap: the killed, and what they launched, orphaned to us.
  WaitUntil(
      [] {
        pid_t Reaped;
        while ((Reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return Reaped == -1 && errno == ECHILD;
      },
      std::chrono::seconds(10));
}

bool IsAlive(pid_t Pid) {
  const std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  const auto Close = Stat.rfind(')');
  return Close != std::string::npos && Close + 2 < Stat.size() && Stat[Close + 2] != 'Z' && Stat[Close + 2] != 'X';
}

std::set<pid_t> PidFdsHeldBy(pid_t Pid) {
  std::set<pid_t> Held;
  const std::string Folder = "/proc/" + std::to_string(Pid) + "/fdinfo";
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
    std::istringstream Info(ReadFile(Entry.path()));
    for (std::string Line; std::getline(Info, Line);)
      if (Line.rfind("Pid:", 0) == 0) Held.insert(static_cast<int>(std::strtol(Line.c_str() + 4, nullptr, 10)));
  }
  return Held;
}

bool IsPausing(pid_t Pid) {
  const std::string Call = ReadFile("/proc/" + std::to_string(Pid) + "/syscall");
  const long Number = std::strtol(Call.c_str(), nullptr, 10);
  // As pid 1 it pauses waiting for the signals it passes on.
  return (Number == SYS_clock_nanosleep || Number == SYS_rt_sigtimedwait) && Call.rfind("running", 0) != 0;
}

bool IsWaiting(pid_t Pid) {
  const std::string Call = ReadFile("/proc/" + std::to_string(Pid) + "/syscall");
  const long Number = std::strtol(Call.c_str(), nullptr, 10);
  if (Call.rfind("running", 0) == 0) return false;
  for (const long Wait : {long{SYS_ppoll}, long{SYS_pselect6}, long{SYS_poll}, long{SYS_select}})
    if (Number == Wait) return true;
  return false;
}

long CpuTicks(pid_t Pid) {
  // After the command, which may hold blanks and parentheses: utime and stime, fields 14 and 15.
  const std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  const std::size_t End = Stat.rfind(')');
  if (End == std::string::npos) return -1;
  std::istringstream Fields(Stat.substr(End + 2));
  std::string Field;
  long User = 0, System = 0;
  for (int At = 3; At <= 15 && Fields >> Field; ++At) {
    if (At == 14) User = std::stol(Field);
    if (At == 15) System = std::stol(Field);
  }
  return User + System;
}

long BlockedIn(pid_t Pid) {
  const std::string Call = ReadFile("/proc/" + std::to_string(Pid) + "/syscall");
  if (Call.empty() || Call.rfind("running", 0) == 0) return -1;
  return std::strtol(Call.c_str(), nullptr, 10);
}

namespace {

unsigned long long SignalMask(pid_t Pid, const std::string& Field) {
  std::istringstream Status(ReadFile("/proc/" + std::to_string(Pid) + "/status"));
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind(Field, 0) == 0) return std::stoull(Line.substr(Field.size()), nullptr, 16);
  return ~0ULL;
}

}  // namespace

unsigned long long BlockedSignals(pid_t Pid) { return SignalMask(Pid, "SigBlk:"); }

unsigned long long IgnoredSignals(pid_t Pid) { return SignalMask(Pid, "SigIgn:"); }

long ProcessGuard::ExitStatus(pid_t Pid) const {
  int Status = 0;
  const pid_t Reaped = waitpid(Pid, &Status, WNOHANG);
  if (Reaped != Pid) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

std::size_t OpenDescriptorCount() {
  std::size_t Count = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) ++Count;
  return Count;
}

std::set<int> InheritableDescriptors() {
  std::set<int> Fds;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int Fd = static_cast<int>(std::strtol(Entry.path().filename().c_str(), nullptr, 10));
    const int Flags = fcntl(Fd, F_GETFD);
    if (Flags != -1 && (Flags & FD_CLOEXEC) == 0) Fds.insert(Fd);
  }
  return Fds;
}

std::set<int> DescriptorSet(const std::string& List) {
  std::set<int> Fds;
  std::istringstream In(List);
  for (std::string Fd; std::getline(In, Fd, ',');) Fds.insert(static_cast<int>(std::strtol(Fd.c_str(), nullptr, 10)));
  return Fds;
}

std::size_t DescriptorsHeldBy(pid_t Pid) {
  std::size_t Count = 0;
  std::error_code Error;
  for ([[maybe_unused]] const auto& Entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error))
    ++Count;
  return Count;
}

long ResidentKiB(pid_t Pid) {
  std::istringstream Status(ReadFile("/proc/" + std::to_string(Pid) + "/status"));
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

std::size_t UnreapedChildren() {
  std::size_t Zombies = 0;
  const std::string Self = std::to_string(getpid());
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream Children(ReadFile(Task.path() / "children"));
    for (pid_t Child; Children >> Child;)
      if (!IsAlive(Child)) ++Zombies;
  }
  return Zombies;
}

std::vector<pid_t> ChildrenOf(pid_t Pid) {
  const std::string Main = std::to_string(Pid);
  std::istringstream Listed(ReadFile("/proc/" + Main + "/task/" + Main + "/children"));
  std::vector<pid_t> Children;
  for (pid_t Child; Listed >> Child;) Children.push_back(Child);
  return Children;
}

namespace {

// Every process below Pid, by the children each of their threads started.
std::vector<pid_t> DescendantsOf(pid_t Pid) {
  std::vector<pid_t> Found{Pid};
  for (std::size_t Next = 0; Next < Found.size(); ++Next) {
    std::error_code Error;
    for (const auto& Task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Found[Next]) + "/task", Error)) {
      std::istringstream Children(ReadFile(Task.path() / "children"));
      for (pid_t Child; Children >> Child;) Found.push_back(Child);
    }
  }
  Found.erase(Found.begin());
  return Found;
}

}  // namespace

void EndAllWeStarted() {
  // Again until none is left: one may have started another meanwhile. A process group of a
  // descendant's own goes with it, with what left it for init.
  for (int Round = 0; Round < 20; ++Round) {
    const std::vector<pid_t> Below = DescendantsOf(getpid());
    if (Below.empty()) return;
    for (const pid_t Pid : Below) {
      const pid_t Group = getpgid(Pid);
      if (Group > 0 && Group != getpgrp()) kill(-Group, SIGKILL);
      kill(Pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    usleep(50 * 1000);
  }
}

void EndThisProcess(int Code) { _exit(Code); }

void RunBeside(void (*Routine)()) { std::thread(Routine).detach(); }
