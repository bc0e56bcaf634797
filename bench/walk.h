// A bare walk of one tool-help listing, comparing nothing: the least a lookup must do on the
// platform, and how many processes it lists.
#pragma once

#include <cstddef>

#include "platform/win32.h"

inline std::size_t WalkListing() {
  std::size_t Listed = 0;
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry)) ++Listed;
  CloseHandle(Snapshot);
  return Listed;
}
