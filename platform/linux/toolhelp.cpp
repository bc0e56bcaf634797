#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/objects.h"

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

// "[name]" from the stat file, for a process whose executable can't be read; empty when the
// process is gone or is a zombie, which Windows would not list either.
std::string_view BracketedName(int Proc, const char* StatPath, char* Buffer, std::size_t Size) {
  Descriptor Stat(openat(Proc, StatPath, O_RDONLY | O_CLOEXEC));
  if (Stat.Fd < 0) return {};
  const ssize_t Read = read(Stat.Fd, Buffer, Size);
  if (Read <= 0) return {};
  const std::string_view Line(Buffer, static_cast<std::size_t>(Read));
  const auto Open = Line.find('(');
  const auto Close = Line.rfind(')');
  if (Open == std::string_view::npos || Close == std::string_view::npos || Close < Open ||
      Close + 2 >= Line.size())
    return {};
  const char State = Line[Close + 2];
  if (State == 'Z' || State == 'X') return {};
  Buffer[Open] = '[';
  Buffer[Close] = ']';
  return Line.substr(Open, Close - Open + 1);
}

// The executable text of one /proc entry, or empty when the process is not to be listed.
std::string_view ExecutableText(int Proc, const char* Pid, char* Buffer, std::size_t Size) {
  char Path[32];
  const std::size_t PidLength = std::strlen(Pid);
  std::memcpy(Path, Pid, PidLength);
  std::memcpy(Path + PidLength, "/exe", 5);
  const ssize_t Length = readlinkat(Proc, Path, Buffer, Size);
  if (Length > 0 && static_cast<std::size_t>(Length) < Size) {
    std::string_view Text(Buffer, static_cast<std::size_t>(Length));
    // Still running the same program, though its file has gone; Windows lists it by name.
    constexpr std::string_view Deleted = " (deleted)";
    if (Text.size() > Deleted.size() && Text.substr(Text.size() - Deleted.size()) == Deleted)
      Text.remove_suffix(Deleted.size());
    return Text;
  }
  std::memcpy(Path + PidLength, "/stat", 6);
  return BracketedName(Proc, Path, Buffer, Size);
}

bool IsProcessId(const char* Name, DWORD& Id) {
  if (*Name < '1' || *Name > '9') return false;
  std::uint64_t Value = 0;
  for (; *Name != 0; ++Name) {
    if (*Name < '0' || *Name > '9') return false;
    Value = Value * 10 + static_cast<unsigned>(*Name - '0');
    if (Value > UINT32_MAX) return false;
  }
  Id = static_cast<DWORD>(Value);
  return true;
}

// One pass over /proc. Its directory lists processes by ascending id, which becomes our order.
bool ReadProcesses(SnapshotObject& Snapshot) {
  Descriptor Proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Proc.Fd < 0) return false;
  alignas(dirent64) char Entries[16384];
  char Text[PATH_MAX];
  std::size_t Capacity = 0;
  for (;;) {
    const ssize_t Read = getdents64(Proc.Fd, Entries, sizeof Entries);
    if (Read < 0) return false;
    if (Read == 0) return true;
    for (ssize_t At = 0; At < Read;) {
      const auto* Entry = reinterpret_cast<const dirent64*>(Entries + At);
      At += Entry->d_reclen;
      DWORD Id;
      if (Entry->d_type != DT_DIR || !IsProcessId(Entry->d_name, Id)) continue;
      const std::string_view Exe = ExecutableText(Proc.Fd, Entry->d_name, Text, sizeof Text);
      if (!Exe.empty() && !Append(Snapshot, Capacity, Id, Exe)) return false;
    }
  }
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
