// Real processes for tests on Linux: spawning, observing and cleanup.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/process_guard.h"
#include "tests/support/support.h"

bool IsAlive(pid_t Pid);
// The processes whose pidfds Pid holds: what a watchdog is waiting on.
std::set<pid_t> PidFdsHeldBy(pid_t Pid);
// True while Pid is blocked in the watchdog's pause: clock_nanosleep, or as pid 1 sigtimedwait.
bool IsPausing(pid_t Pid);
// True while Pid is blocked in one of the calls the watchdog's wait takes: ppoll, or where a
// sandbox refuses it, pselect6, poll or select.
bool IsWaiting(pid_t Pid);
// The processor time Pid has used, in the kernel's clock ticks; -1 when unread.
long CpuTicks(pid_t Pid);
// The system call Pid is blocked in; -1 while it runs or when unread.
long BlockedIn(pid_t Pid);
// The signals Pid holds blocked, or ignores, as a mask (bit N-1 for signal N); all of them when
// unread.
unsigned long long BlockedSignals(pid_t Pid);
unsigned long long IgnoredSignals(pid_t Pid);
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

// Skips the case unless this process is root, which What (a namespace, a chroot, another user)
// takes: written once, a statement of its own, so that it may stand under an if.
#define SKIP_WITHOUT_ROOT(What)                                  \
  do {                                                           \
    if (geteuid() != 0) GTEST_SKIP() << (What) << " takes root"; \
  } while (false)
