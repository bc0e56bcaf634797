// Stand-in for kernel32's handle calls: CloseHandle, and the count GetProcessHandleCount gives.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/standin/objects.h"
#include "platform/linux/standin/standin.h"

namespace {

std::atomic<DWORD> OpenHandles{0};

bool IsRealHandle(HANDLE Handle) { return Handle != nullptr && Handle != INVALID_HANDLE_VALUE; }

}  // namespace

KernelObject* AsObject(HANDLE Handle, ObjectKind Kind) {
  if (!IsRealHandle(Handle)) return nullptr;
  auto* Object = static_cast<KernelObject*>(Handle);
  return Object->Kind == Kind ? Object : nullptr;
}

HANDLE NewHandle(KernelObject* Object) {
  if (Object == nullptr) return nullptr;
  OpenHandles.fetch_add(1, std::memory_order_relaxed);
  return Object;
}

void Reap(ProcessObject& Process, ReapMode Mode) {
  if (Process.Reaped) return;
  const int Options = WEXITED | (Mode == ReapMode::WaitForEnd ? 0 : WNOHANG);
  siginfo_t Info{};
  int Result;
  do {
    // By pidfd where there is one: it can never name a reused pid.
    Result = Process.PidFd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(Process.PidFd), &Info, Options)
                                : waitid(P_PID, static_cast<id_t>(Process.Child), &Info, Options);
  } while (Result == -1 && errno == EINTR);
  // Where a sandbox refuses waitid, a child is reaped by wait4, as tini and dumb-init reap.
  if (Result == -1 && (errno == EPERM || errno == ENOSYS) && Process.Child != 0) {
    int Status = 0;
    pid_t Ended;
    do {
      Ended = waitpid(Process.Child, &Status, Mode == ReapMode::WaitForEnd ? 0 : WNOHANG);
    } while (Ended == -1 && errno == EINTR);
    if (Ended == Process.Child)
      KeepStatus(Process, Status);
    else
      Process.Reaped = Ended == -1 && errno == ECHILD;
    return;
  }
  if (Result == 0 && Info.si_pid != 0)
    KeepEnd(Process, Info);
  else  // ECHILD: not our child, or reaped already; never to be waited on again
    Process.Reaped = Result == -1 && errno == ECHILD;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE Handle) {
  if (!IsRealHandle(Handle)) return FALSE;
  auto* Object = static_cast<KernelObject*>(Handle);
  switch (Object->Kind) {
    case ObjectKind::Snapshot: {
      auto* Snapshot = static_cast<SnapshotObject*>(Object);
      std::free(Snapshot->Records);
      delete Snapshot;
      break;
    }
    case ObjectKind::Process: {
      auto* Process = static_cast<ProcessObject*>(Object);
      // A child that has ended but was never waited on must not stay a zombie.
      Reap(*Process, ReapMode::IfEnded);
      if (Process->PidFd >= 0) close(Process->PidFd);
      delete Process;
      break;
    }
    case ObjectKind::Thread:
      delete static_cast<ThreadObject*>(Object);
      break;
    default:
      return FALSE;
  }
  OpenHandles.fetch_sub(1, std::memory_order_relaxed);
  return TRUE;
}

// As Windows gives it: no object, and never a value a real handle takes.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
extern "C" HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }

extern "C" BOOL WINAPI GetProcessHandleCount(HANDLE Process, DWORD* Count) {
  if (Process != GetCurrentProcess() || Count == nullptr) return FALSE;
  *Count = OpenHandles.load(std::memory_order_relaxed);
  return TRUE;
}
