#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// What the listing needs of /proc/PID/stat: the name, the state, and the count of live
// threads. False when the file can't be read (the process is gone).
struct Stat {
  std::string_view Name;  // in Buffer, with its parentheses
  char State = 0;
  long Threads = 0;
};

bool ReadStat(int Proc, const char* StatPath, char* Buffer, std::size_t Size, Stat& Out) {
  Descriptor File(openat(Proc, StatPath, O_RDONLY | O_CLOEXEC));
  if (File.Fd < 0) return false;
  const ssize_t Read = read(File.Fd, Buffer, Size - 1);
  if (Read <= 0) return false;
  Buffer[Read] = 0;
  const std::string_view Line(Buffer, static_cast<std::size_t>(Read));
  const auto Open = Line.find('(');
  const auto Close = Line.rfind(')');
  if (Open == std::string_view::npos || Close == std::string_view::npos || Close < Open || Close + 2 >= Line.size())
    return false;
  Out.Name = Line.substr(Open, Close - Open + 1);
  Out.State = Line[Close + 2];
  // The thread count is the 20th field, the 18th after the state.
  const char* Field = Buffer + Close + 2;
  for (int Skipped = 0; Skipped < 17 && Field != nullptr; ++Skipped) {
    Field = std::strchr(Field, ' ');
    if (Field != nullptr) ++Field;
  }
  Out.Threads = Field != nullptr ? std::strtol(Field, nullptr, 10) : 0;
  return true;
}

// The path of the executable of the task at Dir/Task, where that path means the same file to
// us: only a task in our mount namespace. Another namespace's paths (a container's, or any
// user's made with unshare) may name another file here, or none. The kernel marks the path of
// a file that has gone with " (deleted)", and such a process still runs the same program, which
// Windows would list by name: the mark is dropped there, and only there, since a live file may
// be named so itself.
std::string_view ExecutablePath(int Dir, const char* Task, const struct stat& OurMounts, char* Buffer,
                                std::size_t Size) {
  char Link[48], Mounts[48];
  std::snprintf(Link, sizeof Link, "%s/exe", Task);
  std::snprintf(Mounts, sizeof Mounts, "%s/ns/mnt", Task);
  const ssize_t Length = readlinkat(Dir, Link, Buffer, Size);
  if (Length <= 0 || static_cast<std::size_t>(Length) >= Size) return {};
  struct stat TheirMounts;
  if (fstatat(Dir, Mounts, &TheirMounts, 0) != 0 || TheirMounts.st_dev != OurMounts.st_dev ||
      TheirMounts.st_ino != OurMounts.st_ino)
    return {};
  Buffer[Length] = 0;
  std::string_view Path(Buffer, static_cast<std::size_t>(Length));
  constexpr std::string_view Deleted = " (deleted)";
  if (Path.size() > Deleted.size() && Path.ends_with(Deleted)) {
    struct stat Running, Named;
    const bool Live = fstatat(Dir, Link, &Running, 0) == 0 && stat(Buffer, &Named) == 0 &&
                      Running.st_dev == Named.st_dev && Running.st_ino == Named.st_ino;
    if (!Live) Path.remove_suffix(Deleted.size());
  }
  return Path;
}

// The executable of a process whose main thread has ended while others run: the kernel shows
// it as a zombie, but any live thread still knows the program.
std::string_view LiveThreadExecutable(int Proc, DWORD Id, const struct stat& OurMounts, char* Buffer,
                                      std::size_t Size) {
  char Path[32];
  std::snprintf(Path, sizeof Path, "%u/task", Id);
  Descriptor Tasks(openat(Proc, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Tasks.Fd < 0) return {};
  alignas(dirent64) char Entries[4096];
  for (ssize_t Read; (Read = getdents64(Tasks.Fd, Entries, sizeof Entries)) > 0;) {
    for (ssize_t At = 0; At < Read;) {
      const auto* Entry = reinterpret_cast<const dirent64*>(Entries + At);
      At += Entry->d_reclen;
      DWORD Thread;
      if (!IsProcessId(Entry->d_name, Thread) || Thread == Id) continue;
      if (const std::string_view Text = ExecutablePath(Tasks.Fd, Entry->d_name, OurMounts, Buffer, Size); !Text.empty())
        return Text;
    }
  }
  return {};
}

// The executable text of one /proc entry, or empty when the process is not to be listed: its
// full path, or "[name]" where that can't be read or would mean another file here (another
// user's process, another mount namespace's, kthreadd).
std::string_view ExecutableText(int Proc, DWORD Id, const struct stat& OurMounts, char* Buffer, std::size_t Size) {
  char Task[16];
  std::snprintf(Task, sizeof Task, "%u", Id);
  if (const std::string_view Text = ExecutablePath(Proc, Task, OurMounts, Buffer, Size); !Text.empty()) return Text;
  char Path[32];
  std::snprintf(Path, sizeof Path, "%u/stat", Id);
  Stat Fields;
  if (!ReadStat(Proc, Path, Buffer, Size, Fields)) return {};
  // "[name]", kept aside while Buffer serves a live thread's path.
  char Name[64];
  const std::size_t Length = std::min(Fields.Name.size(), sizeof Name);
  std::memcpy(Name, Fields.Name.data(), Length);
  Name[0] = '[';
  Name[Length - 1] = ']';
  if (Fields.State == 'Z' || Fields.State == 'X') {
    // A zombie is not listed, as Windows would not list it; unless threads of it still run.
    if (Fields.Threads <= 1) return {};
    if (const std::string_view Text = LiveThreadExecutable(Proc, Id, OurMounts, Buffer, Size); !Text.empty())
      return Text;
  }
  std::memcpy(Buffer, Name, Length);
  return {Buffer, Length};
}

// The kernel's own threads, which Windows would show inside one "System" process, never one
// by one: the children of kthreadd, read fresh for each listing, in ascending order. Empty
// where they can't be read or pid 2 is not kthreadd (in a pid namespace); every one of them is
// then listed by its name. Kthreadd itself stands for them all.
constexpr DWORD Kthreadd = 2;
constexpr std::string_view KthreaddText = "[kthreadd]";

std::vector<DWORD> KernelThreads(int Proc, char* Buffer, std::size_t Size) {
  std::vector<DWORD> Threads;
  Stat Parent;
  if (!ReadStat(Proc, "2/stat", Buffer, Size, Parent) || Parent.Name != "(kthreadd)") return Threads;
  Descriptor Children(openat(Proc, "2/task/2/children", O_RDONLY | O_CLOEXEC));
  if (Children.Fd < 0) return Threads;
  std::string Text;
  for (ssize_t Read; (Read = read(Children.Fd, Buffer, Size)) > 0;) Text.append(Buffer, static_cast<std::size_t>(Read));
  for (const char* P = Text.c_str(); *P != 0;) {
    char* End;
    const unsigned long Id = std::strtoul(P, &End, 10);
    if (End == P) break;
    Threads.push_back(static_cast<DWORD>(Id));
    P = End;
  }
  std::sort(Threads.begin(), Threads.end());
  return Threads;
}

// One pass over /proc. Its directory lists processes by ascending id, which becomes our order.
bool ReadProcesses(SnapshotObject& Snapshot) {
  Descriptor Proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Proc.Fd < 0) return false;
  alignas(dirent64) char Entries[16384];
  char Text[PATH_MAX];
  const std::vector<DWORD> Kernel = KernelThreads(Proc.Fd, Text, sizeof Text);
  // Where our own mount namespace can't be told, no path can be said to mean the same file.
  struct stat OurMounts {};
  if (fstatat(Proc.Fd, "self/ns/mnt", &OurMounts, 0) != 0) OurMounts.st_ino = 0;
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
      if (std::binary_search(Kernel.begin(), Kernel.end(), Id)) continue;
      // Known to be kthreadd already, where it has children to stand for.
      const std::string_view Exe =
          Id == Kthreadd && !Kernel.empty() ? KthreaddText : ExecutableText(Proc.Fd, Id, OurMounts, Text, sizeof Text);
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
