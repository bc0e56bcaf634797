#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/objects.h"
#include "platform/linux/program_search.h"
#include "platform/linux/standin.h"

extern char** environ;

namespace {

int MillisecondsLeft(const timespec& Deadline) {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  const long long Left = (Deadline.tv_sec - Now.tv_sec) * 1000LL + (Deadline.tv_nsec - Now.tv_nsec) / 1000000;
  return Left <= 0 ? 0 : Left > INT_MAX ? INT_MAX : static_cast<int>(Left);
}

timespec After(DWORD Milliseconds) {
  timespec At;
  clock_gettime(CLOCK_MONOTONIC, &At);
  At.tv_sec += Milliseconds / 1000;
  At.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000;
  if (At.tv_nsec >= 1000000000) {
    At.tv_sec += 1;
    At.tv_nsec -= 1000000000;
  }
  return At;
}

// As pid 1, or a subreaper, we inherit every orphan below us: each that ends is ours to reap,
// or zombies pile up with every relaunch of a program that leaves children behind.
bool ReapsOrphans() {
  static const bool Reaps = [] {
    int Subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &Subreaper) == 0 && Subreaper != 0);
  }();
  return Reaps;
}

// Reaps every child that has ended. The process Watched waits on may be among them: its pidfd
// has already told its end, and its end is kept for it.
void ReapEndedChildren(ProcessObject* Watched = nullptr) {
  for (;;) {
    siginfo_t Info{};
    if (waitid(P_ALL, 0, &Info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (Info.si_pid == 0) return;
    if (Watched != nullptr && Watched->Child == Info.si_pid && !Watched->Reaped) {
      Watched->Reaped = true;
      Watched->Status = ShellStatus(Info);
    }
  }
}

// As its pid namespace's first process, the watchdog is sent no signal it has not asked for:
// a container runtime's stop request (SIGTERM, or Ctrl+C's SIGINT) would be dropped, and only
// SIGKILL, which the program never hears, could end it. There, as a console's default handler
// does on Windows, a stop request ends the watchdog, once the program it waits on, told the
// same, has ended; a reload request is passed to the program. Both are held from the start, so
// that one sent between a search and the wait that follows is not lost.
bool IsFirstProcess() noexcept {
  static const bool First = getpid() == 1;
  return First;
}

bool IsStopSignal(int Signal) { return Signal == SIGTERM || Signal == SIGINT || Signal == SIGQUIT; }

constexpr int Passed[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH};

sigset_t PassedSignals() noexcept {
  sigset_t Set;
  sigemptyset(&Set);
  for (const int Signal : Passed) sigaddset(&Set, Signal);
  return Set;
}

bool HoldPassedSignals() noexcept {
  if (!IsFirstProcess()) return false;
  const sigset_t Set = PassedSignals();
  return sigprocmask(SIG_BLOCK, &Set, nullptr) == 0;
}
[[maybe_unused]] const bool PassedSignalsHeld = HoldPassedSignals();

// The stop signal received, 0 while none has been.
int StopRequested = 0;

[[noreturn]] void EndAsAsked(int Status) { _exit(Status); }

// Reports on a descriptor each child's end while it lives, and as pid 1 each signal it passes
// on: SIGCHLD is held back meanwhile, never while a program is started, which would inherit
// that.
struct ChildEnds {
  sigset_t Before;
  int Fd = -1;
  ChildEnds() {
    sigset_t Events;
    sigemptyset(&Events);
    sigaddset(&Events, SIGCHLD);
    sigprocmask(SIG_BLOCK, &Events, &Before);
    if (IsFirstProcess())
      for (const int Signal : Passed) sigaddset(&Events, Signal);
    Fd = signalfd(-1, &Events, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ChildEnds(const ChildEnds&) = delete;
  ChildEnds& operator=(const ChildEnds&) = delete;
  ~ChildEnds() {
    if (Fd >= 0) close(Fd);
    sigprocmask(SIG_SETMASK, &Before, nullptr);
  }
  // Passes each signal read on to the process PidFd; a stop request is remembered.
  void Drain(int PidFd) const {
    signalfd_siginfo Info;
    while (read(Fd, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) {
      const auto Signal = static_cast<int>(Info.ssi_signo);
      if (Signal == SIGCHLD) continue;
      if (IsStopSignal(Signal)) StopRequested = Signal;
      syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0);
    }
  }
};

// Blocks until the process has ended, reaping it if it is our child; false on a time-out.
bool AwaitEnd(ProcessObject& Process, DWORD Milliseconds) {
  if (Process.PidFd < 0) {
    // No pidfd (an old kernel, or valgrind): only our child, and only with INFINITE or 0.
    Reap(Process, Milliseconds == INFINITE ? ReapMode::WaitForEnd : ReapMode::IfEnded);
    return Process.Reaped;
  }
  const timespec Deadline = After(Milliseconds == INFINITE ? 0 : Milliseconds);
  std::optional<ChildEnds> Events;
  if (ReapsOrphans()) Events.emplace();
  pollfd Poll[2] = {{Process.PidFd, POLLIN, 0}, {Events ? Events->Fd : -1, POLLIN, 0}};
  for (;;) {
    if (Events) {
      ReapEndedChildren(&Process);
      Events->Drain(Process.PidFd);
    }
    const int Timeout = Milliseconds == INFINITE ? -1 : MillisecondsLeft(Deadline);
    const int Ready = poll(Poll, 2, Timeout);
    if (Ready > 0 && Poll[0].revents != 0) break;
    if (Ready == 0 && Timeout != INT_MAX) return false;
    if (Ready < 0 && errno != EINTR) return false;
  }
  Reap(Process, ReapMode::WaitForEnd);
  // Asked to stop: the program has ended, and so does the watchdog, with its status as a shell
  // tells it; that of a process not ours to reap is unknown, and reads as the signal's.
  if (StopRequested != 0) EndAsAsked(Process.Status >= 0 ? Process.Status : 128 + StopRequested);
  return true;
}

// Always close-on-exec. Called directly: this C library's header for it lacks C++ linkage.
int OpenPidFd(pid_t Pid) { return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0)); }

HANDLE NewProcessHandle(int PidFd, pid_t Child) {
  auto* Process = NewObject<ProcessObject>(ObjectKind::Process);
  if (Process == nullptr) {
    if (PidFd >= 0) close(PidFd);
    return nullptr;
  }
  Process->PidFd = PidFd;
  Process->Child = Child;
  return NewHandle(Process);
}

// Ends a child we cannot hand back, so that it neither runs unseen nor stays a zombie.
void KillAndReap(pid_t Child) {
  kill(Child, SIGKILL);
  while (waitpid(Child, nullptr, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace

extern "C" HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD ProcessId) {
  if (ProcessId == 0 || ProcessId > INT_MAX) return nullptr;
  const int PidFd = OpenPidFd(static_cast<pid_t>(ProcessId));
  return PidFd < 0 ? nullptr : NewProcessHandle(PidFd, 0);
}

extern "C" BOOL WINAPI CreateProcessA(LPCSTR ApplicationName, LPSTR CommandLine, void*, void*, BOOL, DWORD,
                                      void* Environment, LPCSTR CurrentDirectory, STARTUPINFOA* StartupInfo,
                                      PROCESS_INFORMATION* Information) {
  if (ApplicationName != nullptr || CommandLine == nullptr || Environment != nullptr || CurrentDirectory != nullptr ||
      StartupInfo == nullptr || Information == nullptr)
    return FALSE;
  std::vector<std::string> Arguments;
  std::vector<char*> Argv;
  std::string Program;
  try {
    Arguments = SplitCommandLine(CommandLine);
    for (auto& Argument : Arguments) Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    if (!Arguments.empty() && !Arguments.front().empty()) Program = FindProgram(Arguments.front());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  if (Program.empty()) return FALSE;
  // Current glibc reports a failed exec here, so a program that can't run is never a child.
  // The program holds back no signal the watchdog holds for its own reasons.
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t Mask;
  sigprocmask(SIG_SETMASK, nullptr, &Mask);
  if (IsFirstProcess())
    for (const int Signal : Passed) sigdelset(&Mask, Signal);
  posix_spawnattr_setsigmask(&Attributes, &Mask);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t Child;
  const int Spawned = posix_spawn(&Child, Program.c_str(), nullptr, &Attributes, Argv.data(), environ);
  posix_spawnattr_destroy(&Attributes);
  if (Spawned != 0) return FALSE;
  const int PidFd = OpenPidFd(Child);
  // Without pidfds in the kernel our child can still be waited for.
  const bool Waitable = PidFd >= 0 || errno == ENOSYS;
  auto* Thread = NewObject<ThreadObject>(ObjectKind::Thread);
  const HANDLE Process = Waitable && Thread != nullptr ? NewProcessHandle(PidFd, Child) : nullptr;
  if (Process == nullptr) {
    if (PidFd >= 0 && Thread == nullptr) close(PidFd);  // else the failed handle closed it
    delete Thread;
    KillAndReap(Child);
    return FALSE;
  }
  Thread->ThreadId = static_cast<DWORD>(Child);
  Information->hProcess = Process;
  Information->hThread = NewHandle(Thread);
  Information->dwProcessId = static_cast<DWORD>(Child);
  Information->dwThreadId = static_cast<DWORD>(Child);
  return TRUE;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  auto* Process = static_cast<ProcessObject*>(AsObject(Handle, ObjectKind::Process));
  if (Process == nullptr) return WAIT_FAILED;
  if (AwaitEnd(*Process, Milliseconds)) return WAIT_OBJECT_0;
  return Milliseconds == INFINITE ? WAIT_FAILED : WAIT_TIMEOUT;
}

extern "C" void WINAPI Sleep(DWORD Milliseconds) {
  const timespec Deadline = After(Milliseconds);
  if (IsFirstProcess()) {
    // A stop request ends a pause at once: there is no program to tell. A reload request has
    // no program to reach.
    const sigset_t Set = PassedSignals();
    for (int Left; (Left = MillisecondsLeft(Deadline)) > 0;) {
      const timespec Wait{Left / 1000, static_cast<long>(Left % 1000) * 1000000};
      if (const int Signal = sigtimedwait(&Set, nullptr, &Wait); IsStopSignal(Signal)) EndAsAsked(128 + Signal);
    }
  } else {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr) == EINTR) {
    }
  }
  // Orphans that ended during the pause are not left for the next wait, which may never come.
  if (ReapsOrphans()) ReapEndedChildren();
}

extern "C" DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// A name without a folder is looked up where CreateProcessA looks for it, in PATH alone: the
// file the command line's quoting checks is the one the launch starts, whatever the current
// folder holds.
extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR FileName) {
  struct stat Status;
  if (FileName == nullptr) return INVALID_FILE_ATTRIBUTES;
  std::string File;
  try {
    File = FindProgram(FileName);
  } catch (const std::bad_alloc&) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (File.empty() || stat(File.c_str(), &Status) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(Status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
