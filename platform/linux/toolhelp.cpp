#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A file as the kernel tells it apart from every other: what a path names, or what a process
// runs.
struct FileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(int Dir, const char* Path, FileId& Id) {
  struct stat Status;
  if (fstatat(Dir, Path, &Status, 0) != 0) return false;
  Id = {Status.st_dev, Status.st_ino};
  return true;
}

// What one listing needs beyond /proc: the file each path names here, asked once per path in
// a listing, since a file can be put in its place at any time.
struct PathFiles {
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::unordered_map<std::string, std::optional<FileId>, Hash, std::equal_to<>> Named;
  // Path is zero-terminated.
  std::optional<FileId> FileAt(std::string_view Path) {
    if (const auto Known = Named.find(Path); Known != Named.end()) return Known->second;
    std::optional<FileId> File;
    if (FileId Id; IdOf(AT_FDCWD, Path.data(), Id)) File = Id;
    Named.emplace(Path, File);
    return File;
  }
};

// The file each process ran at the last listing, by ascending id, with the /proc inode that
// tells one process from a later one of the same id and the path it was read at. What a
// process runs changes only when it starts another program; a process seen again at the same
// path, which still names for us the file it ran, is not asked again, which keeps a listing at
// one link read per process. One that starts another program from the same path text, where
// that text names another file for it than for us, is taken for the file it ran before, until
// it is opened (ForgetWhatRuns): no adoption rests on what was remembered.
struct RunningFile {
  DWORD Id;
  ino_t Instance;
  FileId Runs;
  std::size_t TextAt, TextLength;
};
struct RunningFiles {
  std::vector<RunningFile> Files;
  std::string Texts;
};

// What the last whole listing learnt, kept for the next one.
struct Remembered {
  std::mutex Lock;
  RunningFiles Last;
};
Remembered& Memory() {
  static Remembered Files;
  return Files;
}

}  // namespace

void ForgetWhatRuns(DWORD Id) {
  Remembered& Remember = Memory();
  const std::lock_guard<std::mutex> Hold(Remember.Lock);
  std::vector<RunningFile>& Files = Remember.Last.Files;
  const auto At = std::lower_bound(Files.begin(), Files.end(), Id,
                                   [](const RunningFile& File, DWORD Wanted) { return File.Id < Wanted; });
  if (At != Files.end() && At->Id == Id) Files.erase(At);
}

namespace {

// Whether our own process and Task, under Dir, see the same mount tree from the same root, so
// that a path means the same file to both.
bool SharesOurView(int Dir, const char* Task) {
  char Mounts[48], Root[48];
  std::snprintf(Mounts, sizeof Mounts, "%s/ns/mnt", Task);
  std::snprintf(Root, sizeof Root, "%s/root", Task);
  FileId TheirMounts, OurMounts, TheirRoot, OurRoot;
  return IdOf(Dir, Mounts, TheirMounts) && IdOf(AT_FDCWD, "/proc/self/ns/mnt", OurMounts) && TheirMounts == OurMounts &&
         IdOf(Dir, Root, TheirRoot) && IdOf(AT_FDCWD, "/", OurRoot) && TheirRoot == OurRoot;
}

// What one listing is taking: the files processes ran at the last one, where it has got to in
// them, and what this one learns.
struct Listing {
  explicit Listing(const RunningFiles& Before) : Last(Before) {}
  PathFiles Paths;
  const RunningFiles& Last;
  std::size_t Seen = 0;
  RunningFiles Now;

  // The file the process Id, whose /proc entry has the inode Instance, runs: asked of the
  // kernel unless the last listing saw the same process at the same path, running the file
  // Named, which the path names now. A file replaced in place (an upgrade's rename) and run
  // again by the same process from the same path is so asked again.
  std::optional<FileId> Runs(int Dir, const char* Link, DWORD Id, ino_t Instance, std::string_view Path,
                             const std::optional<FileId>& Named) {
    while (Seen < Last.Files.size() && Last.Files[Seen].Id < Id) ++Seen;
    FileId Running;
    if (Seen < Last.Files.size() && Last.Files[Seen].Id == Id && Last.Files[Seen].Instance == Instance &&
        Named == Last.Files[Seen].Runs &&
        std::string_view(Last.Texts).substr(Last.Files[Seen].TextAt, Last.Files[Seen].TextLength) == Path)
      Running = Last.Files[Seen].Runs;
    else if (!IdOf(Dir, Link, Running))
      return std::nullopt;
    Now.Files.push_back({Id, Instance, Running, Now.Texts.size(), Path.size()});
    Now.Texts.append(Path);
    return Running;
  }
};

// The path of the executable of the task at Dir/Task, where that path names here the very file
// it runs: in another mount namespace or under another root, the same text may name another
// file, or none, and only the file tells. The kernel marks the path of a file that has gone
// with " (deleted)"; such a process still runs the program it was started as, which Windows
// would list by name: the mark is dropped where the process sees our files from our root, and
// the path is its own, a live file being named so itself.
std::string_view ExecutablePath(int Dir, const char* Task, DWORD Id, ino_t Instance, Listing* Taking, char* Buffer,
                                std::size_t Size) {
  // Built by hand: formatting it took more time than the rest of the listing's own work.
  char Link[48];
  const std::size_t TaskLength = strnlen(Task, sizeof Link - sizeof "/exe");
  std::memcpy(Link, Task, TaskLength);
  std::memcpy(Link + TaskLength, "/exe", sizeof "/exe");
  const ssize_t Length = readlinkat(Dir, Link, Buffer, Size);
  if (Length <= 0 || static_cast<std::size_t>(Length) >= Size) return {};
  Buffer[Length] = 0;
  std::string_view Path(Buffer, static_cast<std::size_t>(Length));
  PathFiles Alone;
  PathFiles& Paths = Taking != nullptr ? Taking->Paths : Alone;
  const std::optional<FileId> Named = Paths.FileAt(Path);
  FileId Once;
  const std::optional<FileId> Running = Taking != nullptr
                                            ? Taking->Runs(Dir, Link, Id, Instance, Path, Named)
                                            : (IdOf(Dir, Link, Once) ? std::optional<FileId>(Once) : std::nullopt);
  if (!Running) return {};
  if (Named == Running) return Path;
  constexpr std::string_view Deleted = " (deleted)";
  if (Path.size() > Deleted.size() && Path.ends_with(Deleted) && SharesOurView(Dir, Task)) {
    Path.remove_suffix(Deleted.size());
    return Path;
  }
  return {};
}

// The executable of a process whose main thread has ended while others run: the kernel shows
// it as a zombie, but any live thread still knows the program.
std::string_view LiveThreadExecutable(int Proc, DWORD Id, char* Buffer, std::size_t Size) {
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
      if (const std::string_view Text = ExecutablePath(Tasks.Fd, Entry->d_name, Thread, 0, nullptr, Buffer, Size);
          !Text.empty())
        return Text;
    }
  }
  return {};
}

// The executable text of one /proc entry, or empty when the process is not to be listed: its
// full path, or "[name]" where that can't be read or would name another file here (another
// user's process, a file put over its path in another mount namespace or root, kthreadd).
// Task is the process's /proc entry, its id in decimal.
std::string_view ExecutableText(int Proc, const char* Task, DWORD Id, ino_t Instance, Listing& Taking, char* Buffer,
                                std::size_t Size) {
  if (const std::string_view Text = ExecutablePath(Proc, Task, Id, Instance, &Taking, Buffer, Size); !Text.empty())
    return Text;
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
    if (const std::string_view Text = LiveThreadExecutable(Proc, Id, Buffer, Size); !Text.empty()) return Text;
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
  Remembered& Remember = Memory();
  const std::lock_guard<std::mutex> Hold(Remember.Lock);
  Listing Taking(Remember.Last);
  std::size_t Capacity = 0;
  for (;;) {
    const ssize_t Read = getdents64(Proc.Fd, Entries, sizeof Entries);
    if (Read < 0) return false;
    if (Read == 0) {
      Remember.Last = std::move(Taking.Now);
      return true;
    }
    for (ssize_t At = 0; At < Read;) {
      const auto* Entry = reinterpret_cast<const dirent64*>(Entries + At);
      At += Entry->d_reclen;
      DWORD Id;
      if (Entry->d_type != DT_DIR || !IsProcessId(Entry->d_name, Id)) continue;
      if (std::binary_search(Kernel.begin(), Kernel.end(), Id)) continue;
      // Known to be kthreadd already, where it has children to stand for.
      const std::string_view Exe =
          Id == Kthreadd && !Kernel.empty()
              ? KthreaddText
              : ExecutableText(Proc.Fd, Entry->d_name, Id, Entry->d_ino, Taking, Text, sizeof Text);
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
