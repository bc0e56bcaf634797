// Linux service of the listing: what /proc's entries tell it (process ids, the fields of a stat
// file, the file a path names or a process runs) and the walk over a folder of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

// Whether Name, a /proc entry, is a process id: decimal, no leading zero, 32 bits.
bool IsProcessId(const char* Name, std::uint32_t& Id);

// What the listing needs of /proc/PID/stat: the name, the state, and the count of live
// threads. False when the file can't be read (the process is gone).
struct Stat {
  std::string_view Name;  // in Buffer, with its parentheses
  char State = 0;
  long Threads = 0;
};

bool ReadStat(int Proc, const char* StatPath, char* Buffer, std::size_t Size, Stat& Out);

// A file as the kernel tells it apart from every other: what a path names, or what a process
// runs.
struct FileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileId&) const = default;
};

// What Path, under Dir, names, following links; false where it names nothing.
bool IdOf(int Dir, const char* Path, FileId& Id);

// Calls Visit with each entry of the folder Dir, in the kernel's order, until Visit returns false;
// true where it never did and every read succeeded.
template <typename Visitor>
bool ForEachEntry(int Dir, Visitor&& Visit) {
  alignas(dirent64) char Entries[16384];
  for (;;) {
    const ssize_t Read = getdents64(Dir, Entries, sizeof Entries);
    if (Read <= 0) return Read == 0;
    for (ssize_t At = 0; At < Read;) {
      const auto* Entry = reinterpret_cast<const dirent64*>(Entries + At);
      At += Entry->d_reclen;
      if (!Visit(*Entry)) return false;
    }
  }
}
