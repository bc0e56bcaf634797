// What a stand-in HANDLE points at. Internal to the stand-in.
#pragma once

#ifdef WATCHDOG_IN_LINUX_SERVICES
#error "The Linux services stand below the stand-in: they include none of its headers."
#endif

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/linux/services/descriptor.h"
#include "platform/linux/services/reaping.h"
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

// A process the services wait on (a pidfd where the kernel has them, else our child by its id),
// and the rights it was opened with, as Windows checks them at each call.
struct ProcessObject : KernelObject {
  WatchedChild Watched;
  DWORD Access = 0;
};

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
