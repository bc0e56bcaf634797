// Stand-in for kernel32's process calls: CreateProcessA over posix_spawn, OpenProcess and
// WaitForSingleObject over pidfds, Sleep, GetCurrentProcessId, SetErrorMode.
#include <algorithm>
#include <cerrno>
#include <climits>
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
#include "platform/linux/services/program_search.h"
#include "platform/linux/standin/objects.h"
#include "platform/linux/standin/standin.h"

extern char** environ;

namespace {

// Blocks until the process has ended, reaping it if it is our child; false on a time-out.
// Where it has no pidfd (pidfd_open refused by the kernel, a sandbox or a limit on open files)
// it is our child, waited for by its id, which stays its own until we reap it: each child's
// end, SIGCHLD, wakes the wait, which needs no descriptor of its own.
bool AwaitEnd(ProcessObject& Process, DWORD Milliseconds) {
  if (Process.PidFd < 0 && Process.Child == 0) return false;
  const timespec Deadline = MonotonicAfter(Milliseconds == INFINITE ? 0 : Milliseconds);
  std::optional<WaitEvents> Events;
  if (NeedsWaitEvents(Process)) Events.emplace();
  if (Milliseconds == INFINITE) Running();
  for (timespec Left;;) {
    if (Events) Events->Handle(Process);
    if (Process.PidFd < 0) {
      Reap(Process, ReapMode::IfEnded);
      if (Process.Reaped) break;
    }
    TimeLeft(Deadline, Left);
    const int Ready =
        AwaitReadable(Process.PidFd, Milliseconds == INFINITE ? nullptr : &Left, Events ? &Events->During : nullptr);
    if (Ready > 0) break;
    if (Ready == 0 || errno != EINTR) return false;
  }
  Reap(Process, ReapMode::WaitForEnd);
  AfterEnd(Process);
  return true;
}

// Always close-on-exec. Called directly: this C library's header for it lacks C++ linkage.
int OpenPidFd(pid_t Pid) { return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0)); }

HANDLE NewProcessHandle(int PidFd, pid_t Pid, pid_t Child, DWORD Access) {
  auto* Process = NewObject<ProcessObject>(ObjectKind::Process);
  if (Process == nullptr) {
    if (PidFd >= 0) close(PidFd);
    return nullptr;
  }
  Process->PidFd = PidFd;
  Process->Pid = Pid;
  Process->Child = Child;
  Process->Access = Access;
  return NewHandle(Process);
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
  return NewProcessHandle(PidFd, static_cast<pid_t>(ProcessId), 0, Access);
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
  const int Spawned = posix_spawn(&Child, Program.c_str(), nullptr, &Attributes, Argv.data(), environ);
  posix_spawnattr_destroy(&Attributes);
  if (Spawned != 0) return FALSE;
  // Without a pidfd (an old kernel, valgrind, a sandbox that refuses the call) our child is
  // still waited for, by its id.
  const int PidFd = OpenPidFd(Child);
  auto* Thread = NewObject<ThreadObject>(ObjectKind::Thread);
  const HANDLE Process = Thread != nullptr ? NewProcessHandle(PidFd, Child, Child, EveryRight) : nullptr;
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
  if (AwaitEnd(*Process, Milliseconds)) return WAIT_OBJECT_0;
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
