// Real processes for tests on Linux: spawning, observing and cleanup.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

using SystemPid = pid_t;

// Kills and reaps every process a test started, on every path out of the test. The test
// process is made a subreaper, so that what a killed watchdog launched is reaped here too.
class ProcessGuard {
 public:
  ProcessGuard();
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  // Starts Argv with stdout and stderr to Output; Group puts it in a process group of its own.
  // Environment adds variables to ours; Directory, when given, is where it starts.
  pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Output = "/dev/null", bool Group = false,
              const std::vector<std::string>& Environment = {}, const std::string& Directory = "");
  // Starts Argv in a group of its own, so that what it starts ends with it.
  pid_t Start(const std::vector<std::string>& Argv, const std::string& Output = "/dev/null",
              const std::string& Directory = "") {
    return Spawn(Argv, Output, true, {}, Directory);
  }
  // Its exit status once it has ended, reaped; -1 while it runs.
  static int ExitStatus(pid_t Pid);
  void Watch(pid_t Pid) { Pids.insert(Pid); }
  // Ends the process group Leader leads, as Spawn with Group does.
  void WatchGroup(pid_t Leader) {
    Pids.insert(Leader);
    Groups.insert(Leader);
  }
  void EndAll();

 private:
  std::set<pid_t> Pids;
  std::set<pid_t> Groups;
};

bool IsAlive(pid_t Pid);
// The processes whose pidfds Pid holds: what a watchdog is waiting on.
std::set<pid_t> PidFdsHeldBy(pid_t Pid);
// True while Pid is blocked in the watchdog's pause: clock_nanosleep, or as pid 1 sigtimedwait.
bool IsPausing(pid_t Pid);
// True while Pid is blocked in poll, the watchdog's wait.
bool IsWaiting(pid_t Pid);
// The signals Pid holds blocked, as a mask (bit N-1 for signal N); all of them when unread.
unsigned long long BlockedSignals(pid_t Pid);
std::size_t OpenDescriptorCount();
// Our descriptors that a program we start inherits.
std::set<int> InheritableDescriptors();
// A target's logged descriptor list, "0,1,2", as a set.
std::set<int> DescriptorSet(const std::string& List);
// Descriptors Pid holds, and its resident memory in KiB.
std::size_t DescriptorsHeldBy(pid_t Pid);
long ResidentKiB(pid_t Pid);
// Ends of our own children that have not been reaped: zombies left behind.
std::size_t UnreapedChildren();
// The children of Pid's main thread, by their ids here, zombies included.
std::vector<pid_t> ChildrenOf(pid_t Pid);
