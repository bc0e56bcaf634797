// The program the benchmark keeps running. It appends "S <ns>" when its main starts and
// "E <ns>" just before it ends to $BENCH_LOG, in CLOCK_MONOTONIC nanoseconds, holding
// $BENCH_HOLD_MS milliseconds in between (without it: until killed). Without $BENCH_LOG it
// only idles, to fill the process list.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long long Now() {
  timespec At;
  clock_gettime(CLOCK_MONOTONIC, &At);
  return At.tv_sec * 1000000000LL + At.tv_nsec;
}

void Record(int Log, char What, long long At) {
  char Line[32];
  const int Length = std::snprintf(Line, sizeof Line, "%c %lld\n", What, At);
  if (write(Log, Line, static_cast<size_t>(Length)) != Length) _exit(2);
}

}  // namespace

int main() {
  const long long Started = Now();
  const char* LogPath = std::getenv("BENCH_LOG");
  if (LogPath == nullptr) {
    for (;;) pause();
  }
  const int Log = open(LogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Log < 0) return 2;
  Record(Log, 'S', Started);
  const char* Hold = std::getenv("BENCH_HOLD_MS");
  if (Hold == nullptr) {
    for (;;) pause();
  }
  const long Milliseconds = std::atol(Hold);
  const timespec Pause{Milliseconds / 1000, (Milliseconds % 1000) * 1000000};
  if (Milliseconds > 0) nanosleep(&Pause, nullptr);
  Record(Log, 'E', Now());
  _exit(0);
}
