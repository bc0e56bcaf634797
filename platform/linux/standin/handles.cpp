// Stand-in for kernel32's handle calls: CloseHandle, and the count GetProcessHandleCount gives.
#include <atomic>
#include <cstdlib>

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
      Reap(Process->Watched, ReapMode::IfEnded);
      if (Process->Watched.PidFd >= 0) close(Process->Watched.PidFd);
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
