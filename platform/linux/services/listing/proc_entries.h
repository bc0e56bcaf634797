// Reading /proc's entries for the listing: process ids, the fields of a stat file, and the
// file a path names or a process runs. Internal to the stand-in.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

#include "platform/linux/kernel32.h"

// Whether Name, a /proc entry, is a process id: decimal, no leading zero, 32 bits.
bool IsProcessId(const char* Name, DWORD& Id);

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
