// The least a lookup must do on Linux: list /proc and read each entry's executable link, with
// no filtering and no early exit. Returns how many links were read.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

inline std::size_t ScanProc() {
  std::size_t Read = 0;
  DIR* Proc = opendir("/proc");
  if (Proc == nullptr) return 0;
  char Path[300], Target[4096];
  while (const dirent* Entry = readdir(Proc)) {
    if (Entry->d_name[0] < '1' || Entry->d_name[0] > '9') continue;
    std::snprintf(Path, sizeof Path, "%s/exe", Entry->d_name);
    if (readlinkat(dirfd(Proc), Path, Target, sizeof Target) > 0) ++Read;
  }
  closedir(Proc);
  return Read;
}
