// The limit a launcher can reach on Windows: start the program, wait for its end, start it
// again, with no lookup at all. bare_launcher PATH
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (;;) {
    std::string Line = std::string("\"") + argv[1] + '"';
    STARTUPINFOA Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Created{};
    if (!CreateProcessA(nullptr, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Created)) return 1;
    CloseHandle(Created.hThread);
    WaitForSingleObject(Created.hProcess, INFINITE);
    CloseHandle(Created.hProcess);
  }
}
