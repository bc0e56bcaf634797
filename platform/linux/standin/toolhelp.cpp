// Stand-in for kernel32's tool help: one pass over /proc, each entry named by executables.cpp and
// kept as a packed record, then handed out entry by entry.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/services/listing/executables.h"
#include "platform/linux/services/listing/kernel_threads.h"
#include "platform/linux/services/listing/proc_entries.h"
#include "platform/linux/standin/objects.h"

namespace {

constexpr std::size_t RecordHeader = sizeof(DWORD) + sizeof(WORD);

bool Append(SnapshotObject& Snapshot, std::size_t& Capacity, DWORD Id, std::string_view Text) {
  const std::size_t Needed = Snapshot.Size + RecordHeader + Text.size();
  if (Needed > Capacity) {
    const std::size_t Grown = std::max({Capacity * 2, Needed, std::size_t{16384}});
    auto* Records = static_cast<char*>(std::realloc(Snapshot.Records, Grown));
    if (Records == nullptr) return false;
    Snapshot.Records = Records;
    Capacity = Grown;
  }
  const auto Length = static_cast<WORD>(Text.size());
  char* At = Snapshot.Records + Snapshot.Size;
  std::memcpy(At, &Id, sizeof Id);
  std::memcpy(At + sizeof Id, &Length, sizeof Length);
  std::memcpy(At + RecordHeader, Text.data(), Text.size());
  Snapshot.Size = Needed;
  return true;
}

// One pass over /proc. Its directory lists processes by ascending id, which becomes our order.
bool ReadProcesses(SnapshotObject& Snapshot) {
  Descriptor Proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Proc.Fd < 0) return false;
  char Text[PATH_MAX];
  const std::vector<DWORD> Kernel = KernelThreads(Proc.Fd, Text, sizeof Text);
  Remembered& Remember = Memory();
  const std::lock_guard<std::mutex> Hold(Remember.Lock);
  Listing Taking(Remember.Last);
  std::size_t Capacity = 0;
  const bool Whole = ForEachEntry(Proc.Fd, [&](const dirent64& Entry) {
    DWORD Id;
    if (Entry.d_type != DT_DIR || !IsProcessId(Entry.d_name, Id)) return true;
    if (std::binary_search(Kernel.begin(), Kernel.end(), Id)) return true;
    // Known to be kthreadd already, where it has children to stand for.
    const std::string_view Exe =
        Id == Kthreadd && !Kernel.empty()
            ? KthreaddText
            : ExecutableText(Proc.Fd, Entry.d_name, Id, Entry.d_ino, Taking, Text, sizeof Text);
    return Exe.empty() || Append(Snapshot, Capacity, Id, Exe);
  });
  if (!Whole) return false;
  Remember.Last = std::move(Taking.Now);
  return true;
}

BOOL FillEntry(SnapshotObject* Snapshot, PROCESSENTRY32* Entry) {
  if (Snapshot->Next + RecordHeader > Snapshot->Size) return FALSE;
  const char* At = Snapshot->Records + Snapshot->Next;
  DWORD Id;
  WORD Length;
  std::memcpy(&Id, At, sizeof Id);
  std::memcpy(&Length, At + sizeof Id, sizeof Length);
  Snapshot->Next += RecordHeader + Length;
  const DWORD Size = Entry->dwSize;
  std::memset(Entry, 0, sizeof *Entry);
  Entry->dwSize = Size;
  Entry->th32ProcessID = Id;
  // A text of 260 bytes or more fills the field with no terminating zero, as the record allows.
  std::memcpy(Entry->szExeFile, At + RecordHeader, std::min<std::size_t>(Length, sizeof Entry->szExeFile));
  return TRUE;
}

SnapshotObject* AsSnapshot(HANDLE Handle, const PROCESSENTRY32* Entry) {
  if (Entry == nullptr || Entry->dwSize < sizeof(PROCESSENTRY32)) return nullptr;
  return static_cast<SnapshotObject*>(AsObject(Handle, ObjectKind::Snapshot));
}

}  // namespace

extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD Flags, DWORD) {
  if ((Flags & TH32CS_SNAPPROCESS) == 0) return INVALID_HANDLE_VALUE;
  auto* Snapshot = NewObject<SnapshotObject>(ObjectKind::Snapshot);
  if (Snapshot == nullptr) return INVALID_HANDLE_VALUE;
  if (!ReadProcesses(*Snapshot)) {
    std::free(Snapshot->Records);
    delete Snapshot;
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(Snapshot);
}

extern "C" BOOL WINAPI Process32First(HANDLE Handle, PROCESSENTRY32* Entry) {
  SnapshotObject* Snapshot = AsSnapshot(Handle, Entry);
  if (Snapshot == nullptr) return FALSE;
  Snapshot->Next = 0;
  return FillEntry(Snapshot, Entry);
}

extern "C" BOOL WINAPI Process32Next(HANDLE Handle, PROCESSENTRY32* Entry) {
  SnapshotObject* Snapshot = AsSnapshot(Handle, Entry);
  return Snapshot == nullptr ? FALSE : FillEntry(Snapshot, Entry);
}
