// Linux service: the calls a wait and a pause block in, each with fallbacks
// where a sandbox's filter or an old kernel refuses it, so that no refused call, nor any two,
// leaves a wait or a pause that returns at once and a cycle that spins.
#pragma once

#include <cstdint>
#include <ctime>

#include <signal.h>

// Whether a call failed as a filter (EPERM) or a kernel that lacks it (ENOSYS) refuses it.
bool IsRefused(int Error);

timespec MonotonicNow();
timespec MonotonicAfter(std::uint32_t Milliseconds);
// What is left until Deadline, in Left; false once it has passed (Left then zero).
bool TimeLeft(const timespec& Deadline, timespec& Left);

// ppoll's contract for one descriptor, or none where Fd < 0: 1 once it is readable, 0 once
// Timeout (none: no limit) has passed, -1 with EINTR where a signal that Mask lets through was
// handled (Mask null: the mask stays as it is). By ppoll, else pselect; where both are refused,
// the mask is set around a poll of a second at most, which then reports EINTR: a signal handled
// as the mask is set, before the poll begins, is seen a second late at worst, never lost; with
// those refused too, -1 with the refusal's errno where Fd is a descriptor, else AwaitSignal.
int AwaitReadable(int Fd, const timespec* Timeout, const sigset_t* Mask);

// Where no call can watch a descriptor (AwaitReadable failed as refused), a second of waiting at
// most, the caller then looking again: -1 with EINTR where a signal that Mask lets through was
// handled or the second passed, 0 once Timeout (none: no limit) has. By sigtimedwait with those
// signals held, each taken handed to its handler; where that is refused, by sleeping with the
// mask set: a signal handled as the mask is set is seen a second late at worst.
int AwaitSignal(const timespec* Timeout, const sigset_t* Mask);

// Until the monotonic clock reads Deadline, through signals: by clock_nanosleep, else
// nanosleep, else AwaitReadable with no descriptor.
void SleepUntil(const timespec& Deadline);
