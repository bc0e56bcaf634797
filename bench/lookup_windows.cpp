// The cost of one lookup on Windows beside a bare walk of the tool-help listing: prints the
// median of each in nanoseconds, and how many processes were listed.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "process/uProcess.h"

namespace {

std::size_t BareWalk() {
  std::size_t Listed = 0;
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry)) ++Listed;
  CloseHandle(Snapshot);
  return Listed;
}

template <typename Work>
double MedianNanoseconds(Work&& Do, int Repeats) {
  std::vector<double> Times;
  for (int I = 0; I < Repeats; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    Do();
    Times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count());
  }
  std::sort(Times.begin(), Times.end());
  return Times[Times.size() / 2];
}

}  // namespace

int main() {
  const double Ours = MedianNanoseconds([] { FindProcessByExeName("bench: no such program"); }, 200);
  const double Bare = MedianNanoseconds([] { BareWalk(); }, 200);
  std::printf("%.0f %.0f %zu\n", Ours, Bare, BareWalk());
}
