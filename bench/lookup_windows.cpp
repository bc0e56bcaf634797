// The cost of one lookup on Windows beside a bare walk of the tool-help listing: prints the
// median of each in nanoseconds, and how many processes were listed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/walk.h"
#include "process/uProcess.h"

namespace {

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
  const double Bare = MedianNanoseconds([] { WalkListing(); }, 200);
  std::printf("%.0f %.0f %zu\n", Ours, Bare, WalkListing());
}
