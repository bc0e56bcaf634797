// What a stand-in HANDLE points at. Internal to the stand-in.
#pragma once

#ifdef WATCHDOG_IN_LINUX_SERVICES
#error "The Linux services stand below the stand-in: they include none of its headers."
#endif

#include <cstddef>
#include <cstdint>
#include <new>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "platform/linux/services/descriptor.h"
#include "platform/linux/standin/kernel32.h"

// The rights of a handle to a process we started: every one, as Windows gives its creator.
inline constexpr DWORD EveryRight = ~DWORD{0};

enum class ObjectKind : std::uint32_t { Snapshot = 0x534e4150, Process = 0x50524f43, Thread = 0x54485244 };

struct KernelObject {
  ObjectKind Kind;
};

// Packed records: DWORD id, WORD length, then that many bytes of executable text.
struct SnapshotObject : KernelObject {
  char* Records = nullptr;
  std::size_t Size = 0;
  std::size_t Next = 0;
};

// A pidfd where the kernel has them. A child of ours (Child set) is waited for with waitpid
// where it has none, and reaped once, by the wait that sees its end or at the latest on close.
struct ProcessObject : KernelObject {
  int PidFd = -1;
  pid_t Pid = 0;     // its id, for what its pidfd cannot do where a sandbox refuses it
  DWORD Access = 0;  // the rights it was opened with, as Windows checks them at each call
  pid_t Child = 0;
  bool Reaped = false;
  int Status = -1;  // once a child is reaped: its exit code, or 128 + the signal that ended it
  int Signal = 0;   // once a child is reaped: the signal that ended it, 0 where it exited
};

// Keeps a child's end, as waitid told it.
inline void KeepEnd(ProcessObject& Process, const siginfo_t& End) {
  Process.Reaped = true;
  Process.Signal = End.si_code == CLD_EXITED ? 0 : End.si_status;
  Process.Status = Process.Signal == 0 ? End.si_status : 128 + Process.Signal;
}

// Keeps a child's end, as wait4 told it.
inline void KeepStatus(ProcessObject& Process, int WaitStatus) {
  Process.Reaped = true;
  Process.Signal = WIFSIGNALED(WaitStatus) ? WTERMSIG(WaitStatus) : 0;
  Process.Status = Process.Signal == 0 ? WEXITSTATUS(WaitStatus) : 128 + Process.Signal;
}

// Reaps the process if it is our child and has ended; WaitForEnd first waits for that end.
enum class ReapMode { IfEnded, WaitForEnd };
void Reap(ProcessObject& Process, ReapMode Mode);

// CreateProcessA's thread handle: the program only closes it.
struct ThreadObject : KernelObject {};

// Handles are heap objects; the count is what GetProcessHandleCount reports.
KernelObject* AsObject(HANDLE Handle, ObjectKind Kind);
HANDLE NewHandle(KernelObject* Object);

template <typename T>
T* NewObject(ObjectKind Kind) {
  T* Object = new (std::nothrow) T();
  if (Object != nullptr) Object->Kind = Kind;
  return Object;
}
