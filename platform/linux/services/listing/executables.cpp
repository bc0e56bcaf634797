// Linux service of the listing: the program each /proc entry runs (executables.h).
#include "platform/linux/services/listing/executables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/services/descriptor.h"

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

// The path of the executable of the task at Dir/Task, where that path names here the very file
// it runs: in another mount namespace or under another root, the same text may name another
// file, or none, and only the file tells. The kernel marks the path of a file that has gone
// with " (deleted)"; such a process still runs the program it was started as, which Windows
// would list by name: the mark is dropped where the process sees our files from our root, and
// the path is its own, a live file being named so itself.
std::string_view ExecutablePath(int Dir, const char* Task, std::uint32_t Id, ino_t Instance, Listing* Taking,
                                char* Buffer, std::size_t Size) {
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
std::string_view LiveThreadExecutable(int Proc, std::uint32_t Id, char* Buffer, std::size_t Size) {
  char Path[32];
  std::snprintf(Path, sizeof Path, "%u/task", Id);
  Descriptor Tasks(openat(Proc, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Tasks.Fd < 0) return {};
  std::string_view Found;
  ForEachEntry(Tasks.Fd, [&](const dirent64& Entry) {
    std::uint32_t Thread;
    if (!IsProcessId(Entry.d_name, Thread) || Thread == Id) return true;
    Found = ExecutablePath(Tasks.Fd, Entry.d_name, Thread, 0, nullptr, Buffer, Size);
    return Found.empty();
  });
  return Found;
}

}  // namespace

std::string_view ExecutableText(int Proc, const char* Task, std::uint32_t Id, ino_t Instance, Listing& Taking,
                                char* Buffer, std::size_t Size) {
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
