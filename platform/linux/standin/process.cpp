// Stand-in for kernel32's process calls: CreateProcessA over posix_spawn (or vfork),
// OpenProcess and WaitForSingleObject over pidfds, Sleep, GetCurrentProcessId, SetErrorMode.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/services/blocking_calls.h"
#include "platform/linux/services/init.h"
#include "platform/linux/services/listing/memory.h"
#include "platform/linux/services/listing/proc_entries.h"
#include "platform/linux/services/program_search.h"
#include "platform/linux/standin/objects.h"
#include "platform/linux/standin/standin.h"

extern char** environ;

namespace {

// Whether a process we hold has ended, where nothing can watch its pidfd: our child by a reap,
// else by a signal no process gets (0), refused once its parent has reaped it, and before that
// by its state, a zombie's (its id is its own until then).
bool HasEnded(WatchedChild& Process) {
  if (Process.Ours) {
    Reap(Process, ReapMode::IfEnded);
    return Process.Reaped;
  }
  if (syscall(SYS_pidfd_send_signal, Process.PidFd, 0, nullptr, 0) != 0 &&
      (!IsRefused(errno) || kill(Process.Pid, 0) != 0))
    return errno == ESRCH;
  char Path[32], Buffer[1024];
  std::snprintf(Path, sizeof Path, "/proc/%d/stat", static_cast<int>(Process.Pid));
  Stat Fields;
  return ReadStat(AT_FDCWD, Path, Buffer, sizeof Buffer, Fields) && (Fields.State == 'Z' || Fields.State == 'X') &&
         Fields.Threads <= 1;
}

// Blocks until the process has ended, reaping it if it is our child; false on a time-out.
// Where it has no pidfd (pidfd_open refused by the kernel, a sandbox or a limit on open files)
// it is our child, waited for by its id, which stays its own until we reap it: each child's
// end, SIGCHLD, wakes the wait, which needs no descriptor of its own. Where no call can watch
// a pidfd, its end is looked for after each event or second (our own child's, with no signal
// to pass on, waited for by its reap). What the handlers took is handled on every way out,
// before the end is acted on.
bool AwaitEnd(WatchedChild& Process, DWORD Milliseconds) {
  if (Process.PidFd < 0 && !Process.Ours) return false;
  const timespec Deadline = MonotonicAfter(Milliseconds == INFINITE ? 0 : Milliseconds);
  std::optional<WaitEvents> Events;
  if (NeedsWaitEvents(Process)) Events.emplace();
  if (Milliseconds == INFINITE) Running();
  bool Polling = true;
  for (timespec Left;;) {
    if (Events) Events->Handle(Process);
    if ((Process.PidFd < 0 || !Polling) && HasEnded(Process)) break;
    // With no signal to pass on, our own child's end is waited for by its reap alone.
    if (!Polling && !Events && Process.Ours && Milliseconds == INFINITE) break;
    TimeLeft(Deadline, Left);
    const timespec* Timeout = Milliseconds == INFINITE ? nullptr : &Left;
    const sigset_t* Mask = Events ? &Events->During : nullptr;
    const int Ready = Polling ? AwaitReadable(Process.PidFd, Timeout, Mask) : AwaitSignal(Timeout, Mask);
    if (Ready < 0 && Polling && IsRefused(errno)) {
      Polling = false;
      continue;
    }
    if (Ready > 0) break;
    if (Ready == 0 || errno != EINTR) {
      if (Events) Events->Handle(Process);
      return false;
    }
  }
  if (Events) Events->Handle(Process);
  Reap(Process, ReapMode::WaitForEnd);
  AfterEnd(Process);
  return true;
}

// Always close-on-exec. Called directly: this C library's header for it lacks C++ linkage.
int OpenPidFd(pid_t Pid) { return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0)); }

HANDLE NewProcessHandle(int PidFd, pid_t Pid, bool Ours, DWORD Access) {
  auto* Process = NewObject<ProcessObject>(ObjectKind::Process);
  if (Process == nullptr) {
    if (PidFd >= 0) close(PidFd);
    return nullptr;
  }
  Process->Watched.PidFd = PidFd;
  Process->Watched.Pid = Pid;
  Process->Watched.Ours = Ours;
  Process->Access = Access;
  return NewHandle(Process);
}

// A start as posix_spawn makes it, with the attributes it was given (the mask, the group), by
// vfork: this C library's posix_spawn is built on clone3 and falls back to clone only where
// the kernel lacks it (ENOSYS), but filters written before clone3 existed refuse it with
// EPERM, and would let nothing start. As posix_spawn does, the child runs none of our handlers
// (it shares our memory until it starts the program), and a failed exec is a failed start.
int SpawnByVfork(pid_t& Child, const char* Path, const posix_spawnattr_t& Attributes, char* const* Argv) {
  short Flags = 0;
  sigset_t Mask, All, Before;
  pid_t Group = 0;
  posix_spawnattr_getflags(&Attributes, &Flags);
  posix_spawnattr_getsigmask(&Attributes, &Mask);
  posix_spawnattr_getpgroup(&Attributes, &Group);
  sigfillset(&All);
  sigprocmask(SIG_SETMASK, &All, &Before);
  if ((Flags & POSIX_SPAWN_SETSIGMASK) == 0) Mask = Before;
  const bool OwnGroup = (Flags & POSIX_SPAWN_SETPGROUP) != 0;
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  volatile int Failed = 0;
  // The child only calls the kernel until it execs or exits, as posix_spawn's own does; the one
  // word it writes, the exec's error, is how a failed exec is told, as posix_spawn tells it.
  // NOLINTBEGIN(clang-analyzer-security.insecureAPI.vfork,clang-analyzer-unix.Vfork)
  const pid_t Started = vfork();
  if (Started == 0) {
    for (int Signal = 1; Signal < NSIG; ++Signal) {
      struct sigaction Given {};
      if (sigaction(Signal, nullptr, &Given) == 0 &&
          ((Given.sa_flags & SA_SIGINFO) != 0 || (Given.sa_handler != SIG_DFL && Given.sa_handler != SIG_IGN)))
        sigaction(Signal, &Default, nullptr);
    }
    if (!OwnGroup || setpgid(0, Group) == 0) {
      sigprocmask(SIG_SETMASK, &Mask, nullptr);
      execve(Path, Argv, environ);
    }
    Failed = errno;
    _exit(127);
  }
  // NOLINTEND(clang-analyzer-security.insecureAPI.vfork,clang-analyzer-unix.Vfork)
  const int Error = Started < 0 ? errno : Failed;
  sigprocmask(SIG_SETMASK, &Before, nullptr);
  if (Started > 0 && Error != 0)
    while (waitpid(Started, nullptr, 0) == -1 && errno == EINTR) {
    }
  if (Error == 0) Child = Started;
  return Error;
}

// Ends a child we cannot hand back, so that it neither runs unseen nor stays a zombie.
void KillAndReap(pid_t Child) {
  kill(Child, SIGKILL);
  while (waitpid(Child, nullptr, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace

extern "C" HANDLE WINAPI OpenProcess(DWORD Access, BOOL, DWORD ProcessId) {
  if (ProcessId == 0 || ProcessId > INT_MAX) return nullptr;
  const int PidFd = OpenPidFd(static_cast<pid_t>(ProcessId));
  if (PidFd < 0) return nullptr;
  ForgetWhatRuns(ProcessId);
  return NewProcessHandle(PidFd, static_cast<pid_t>(ProcessId), false, Access);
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
  BeforeStart();
  // Current glibc reports a failed exec here, so a program that can't run is never a child.
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  SetStartSignals(Attributes);
  pid_t Child;
  int Spawned = posix_spawn(&Child, Program.c_str(), nullptr, &Attributes, Argv.data(), environ);
  if (IsRefused(Spawned)) Spawned = SpawnByVfork(Child, Program.c_str(), Attributes, Argv.data());
  posix_spawnattr_destroy(&Attributes);
  if (Spawned != 0) return FALSE;
  // Without a pidfd (an old kernel, valgrind, a sandbox that refuses the call) our child is
  // still waited for, by its id.
  const int PidFd = OpenPidFd(Child);
  auto* Thread = NewObject<ThreadObject>(ObjectKind::Thread);
  const HANDLE Process = Thread != nullptr ? NewProcessHandle(PidFd, Child, true, EveryRight) : nullptr;
  if (Process == nullptr) {
    if (PidFd >= 0 && Thread == nullptr) close(PidFd);  // else the failed handle closed it
    delete Thread;
    KillAndReap(Child);
    return FALSE;
  }
  Information->hProcess = Process;
  Information->hThread = NewHandle(Thread);
  Information->dwProcessId = static_cast<DWORD>(Child);
  Information->dwThreadId = static_cast<DWORD>(Child);
  return TRUE;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  auto* Process = static_cast<ProcessObject*>(AsObject(Handle, ObjectKind::Process));
  // Windows refuses a wait on a handle opened without the right to wait on it.
  if (Process == nullptr || (Process->Access & SYNCHRONIZE) == 0) return WAIT_FAILED;
  if (AwaitEnd(Process->Watched, Milliseconds)) return WAIT_OBJECT_0;
  return Milliseconds == INFINITE ? WAIT_FAILED : WAIT_TIMEOUT;
}

extern "C" void WINAPI Sleep(DWORD Milliseconds) { Pause(MonotonicAfter(Milliseconds)); }

extern "C" DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

extern "C" UINT WINAPI SetErrorMode(UINT Mode) {
  static UINT Kept = 0;
  const UINT Before = Kept;
  Kept = Mode;
  return Before;
}
