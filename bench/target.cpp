// The program the benchmark keeps running, on Linux and on Windows. It appends "S <ns>" when
// its main starts and "E <ns>" just before it ends to $BENCH_LOG, on the steady clock,
// holding $BENCH_HOLD_MS milliseconds in between (without it: until killed). Without
// $BENCH_LOG it only idles, to fill the process list.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One write per record, as an append: the log is shared by every copy.
void Record(std::FILE* Log, char What, long long At) {
  if (std::fprintf(Log, "%c %lld\n", What, At) <= 0 || std::fflush(Log) != 0) std::_Exit(2);
}

[[noreturn]] void IdleForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

int main() {
  const long long Started = Now();
  const char* LogPath = std::getenv("BENCH_LOG");
  if (LogPath == nullptr) IdleForever();
  std::FILE* Log = std::fopen(LogPath, "a");
  if (Log == nullptr) return 2;
  Record(Log, 'S', Started);
  const char* Hold = std::getenv("BENCH_HOLD_MS");
  if (Hold == nullptr) IdleForever();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(Hold, nullptr, 10)));
  Record(Log, 'E', Now());
  std::_Exit(0);
}
