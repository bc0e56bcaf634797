// The limits a launcher can reach on Windows: start the program, wait for its end, start it
// again. bare_launcher PATH: with no lookup at all, the floor.
// bare_launcher --scan PATH: walking a fresh tool-help listing before each start, the limit
// of a watchdog's job.
#include <windows.h>

#include <cstring>
#include <string>

#include "bench/walk.h"

int main(int argc, char** argv) {
  const bool Scan = argc > 2 && std::strcmp(argv[1], "--scan") == 0;
  if (argc < 2 + Scan) return 2;
  for (;;) {
    if (Scan) WalkListing();
    std::string Line = std::string("\"") + argv[1 + Scan] + '"';
    STARTUPINFOA Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Created{};
    if (!CreateProcessA(nullptr, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Created))
      return 1;
    CloseHandle(Created.hThread);
    WaitForSingleObject(Created.hProcess, INFINITE);
    CloseHandle(Created.hProcess);
  }
}
