// What a stand-in HANDLE points at. Internal to the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/linux/kernel32.h"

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

struct ProcessObject : KernelObject {
  int PidFd = -1;
  bool Reaped = false;  // by a wait that saw its end, if it was our child
};

struct ThreadObject : KernelObject {
  DWORD ThreadId = 0;
};

// Handles are heap objects; the count is what GetProcessHandleCount reports.
KernelObject* AsObject(HANDLE Handle, ObjectKind Kind);
HANDLE NewHandle(KernelObject* Object);

template <typename T>
T* NewObject(ObjectKind Kind) {
  T* Object = new (std::nothrow) T();
  if (Object != nullptr) Object->Kind = Kind;
  return Object;
}
