// Drives the Linux stand-in's start and wait as the watchdog's cycle does, as pid 1, with a
// signal sent at the one moment no test reaches from outside: after a program has ended and
// before the next one starts.
//   init_probe SIGNAL FIRST SECOND: starts the command line FIRST and waits for its end; has
//   SIGNAL sent to itself by another process; once it is held, starts SECOND and waits 1 s.
// Ends 42 where SECOND ran all that second, else 3, 4 or 5; the stand-in may end it first.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "process/uProcess.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const auto Signal = static_cast<int>(std::strtol(argv[1], nullptr, 10));
  const HANDLE First = StartProcess(argv[2], SW_SHOWNORMAL);
  if (First == nullptr) return 3;
  WaitForSingleObject(First, INFINITE);
  CloseHandle(First);
  if (const pid_t Sender = fork(); Sender == 0) {
    kill(1, Signal);
    _exit(0);
  } else {
    waitpid(Sender, nullptr, 0);
  }
  for (sigset_t Pending; sigpending(&Pending) == 0 && sigismember(&Pending, Signal) != 1;) {
  }
  const HANDLE Second = StartProcess(argv[3], SW_SHOWNORMAL);
  if (Second == nullptr) return 4;
  const DWORD Waited = WaitForSingleObject(Second, 1000);
  CloseHandle(Second);
  return Waited == WAIT_TIMEOUT ? 42 : 5;
}
