// The limits a launcher can reach: start the program, wait for its end, start it again.
// bare_launcher PATH: with no lookup at all, the floor.
// bare_launcher --scan PATH: reading every /proc entry's executable link before each start,
// the least a watchdog that must look for a running copy can do: the limit of its job.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "bench/scan.h"

extern char** environ;

int main(int argc, char** argv) {
  const bool Scan = argc > 2 && std::strcmp(argv[1], "--scan") == 0;
  if (argc < 2 + Scan) return 2;
  char* Argv[] = {argv[1 + Scan], nullptr};
  for (;;) {
    if (Scan) ScanProc();
    pid_t Child;
    if (posix_spawn(&Child, Argv[0], nullptr, nullptr, Argv, environ) != 0) return 1;
    while (waitpid(Child, nullptr, 0) != Child) {
    }
  }
}
