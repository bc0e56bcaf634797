// Linux service: what the Linux program does where it stands in for an init, beyond any Windows
// contract: as pid 1 (a container's entry point) or as a systemd service's main process it holds
// every signal an init passes on, passes it to the program, ends with the program's status once
// asked to stop, and tells the service manager when it is ready; as pid 1 or a subreaper it reaps
// orphans. Only the stand-in's CreateProcessA, WaitForSingleObject and Sleep call it.
#pragma once

#include <ctime>

#include <signal.h>
#include <spawn.h>

#include "platform/linux/services/reaping.h"

// Pid 1, or the main process of a systemd service ($SYSTEMD_EXEC_PID is our own id). At a
// terminal and as a plain background process the watchdog is neither, and signals act on it
// as on any program.
bool ActsAsInit() noexcept;

// Pid 1, or a subreaper: every orphan below us is ours to reap.
bool ReapsOrphans();

// Before a start. A stop asked for since the last program ended ends the watchdog now, with
// that program's status (128 + the signal where none has run): nothing more is started. Any
// other signal held meanwhile is dropped: it was meant for a program that has ended, and the
// new one, not yet able to catch it, would die of it.
void BeforeStart();

// What a started program gets: none of the signals we hold for passing on; and as an init that
// leads no process group (`unshare --pid --fork` from a script), a group of its own, which it
// leads, so that a stop reaches its children too. The terminal stays with our group: the
// program cannot read from it there.
void SetStartSignals(posix_spawnattr_t& Attributes);

// Reports each child's end, and as an init each signal held for passing on, to a wait on a
// pidfd or on none: through handlers, so that it needs no descriptor and none of the calls a
// sandbox may refuse (signalfd). SIGCHLD is held back but inside the wait (AwaitReadable with
// During), never while a program is started.
struct WaitEvents {
  sigset_t Before;
  sigset_t During;  // the mask inside the wait: the events let through
  WaitEvents();
  WaitEvents(const WaitEvents&) = delete;
  WaitEvents& operator=(const WaitEvents&) = delete;
  ~WaitEvents();
  // Reaps ended orphans, keeping Watched's end for it, and passes each signal come to Watched:
  // where it is our child, to the process group it runs in where we lead it, or it does (so
  // its own children hear a stop too, as under tini -g), else to the process alone. A signal
  // the terminal sent our group has reached a program in that group already, and is not sent
  // again.
  void Handle(WatchedChild& Watched) const;
};

// Whether a wait needs WaitEvents: as an init, as a reaper, or where a child has no pidfd.
bool NeedsWaitEvents(const WatchedChild& Watched);

// Once Watched has ended: as an init, the watchdog ends with its status where a stop was asked
// for (where it is not our child, whose status no call can read, as the signal asks: dying of a
// stop as a service's main process, 128 + the signal as pid 1), or where it answered a signal
// passed to it within the last 30 seconds by dying of that signal or by exiting 0; where it is
// not our child, any end within those 30 seconds is taken for the answer. A program that lives
// on after a reload request stays supervised, and one that crashes later is started again.
void AfterEnd(const WatchedChild& Watched);

// As an init, the service manager hears that the service is ready once a program runs.
void Running();

// The pause until Deadline, which no refused call shortens (SleepUntil). As an init a stop ends
// it and the watchdog at once (there is no program to tell), as the signal asks; any other
// signal is dropped.
void Pause(const timespec& Deadline);
