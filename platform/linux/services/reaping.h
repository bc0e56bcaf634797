// Linux service: the process a wait is on, as the services see it, and the one routine that
// reaps children. The stand-in's process objects each hold one.
#pragma once

#include <cstdint>

// A process the watchdog holds: a child it started (Ours), or a copy it adopted, which may be
// its child too where it was handed to us as an orphan.
struct WatchedChild {
  std::int32_t Pid = 0;      // for what its pidfd cannot do where a sandbox refuses it
  std::int32_t PidFd = -1;   // -1 where the kernel, a sandbox or a limit gave none
  bool Ours = false;         // started by us: waited for by its id where it has no pidfd
  bool Reaped = false;       // never waited on or signalled by its id again
  std::int32_t Status = -1;  // once reaped: its exit code, or 128 + the signal that ended it
  std::int32_t Signal = 0;   // once reaped: the signal that ended it, 0 where it exited
};

// Reaps Watched where it is our child and has ended (WaitForEnd: waits for that end first),
// keeping its end; where it is not our child, or was reaped already, it is marked reaped.
enum class ReapMode { IfEnded, WaitForEnd };
void Reap(WatchedChild& Watched, ReapMode Mode);

// Reaps every child that has ended, keeping the end of Watched (none: null) where it is among
// them: as pid 1 or a subreaper, the orphans handed to us.
void ReapEndedChildren(WatchedChild* Watched);
