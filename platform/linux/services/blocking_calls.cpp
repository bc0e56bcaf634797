// Linux service: the blocking calls' fallbacks (blocking_calls.h).
#include "platform/linux/services/blocking_calls.h"

#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr long Billion = 1000000000;

long long Nanoseconds(const timespec& Time) { return Time.tv_sec * static_cast<long long>(Billion) + Time.tv_nsec; }

timespec FromNanoseconds(long long Time) {
  return {static_cast<time_t>(Time / Billion), static_cast<long>(Time % Billion)};
}

int Milliseconds(const timespec& Time) {
  const long long Value = (Nanoseconds(Time) + 999999) / 1000000;
  return Value > INT_MAX ? INT_MAX : static_cast<int>(Value);
}

// pselect for one descriptor, or none.
int SelectReadable(int Fd, const timespec* Timeout, const sigset_t* Mask) {
  if (Fd >= FD_SETSIZE) {
    errno = ENOSYS;
    return -1;
  }
  fd_set Readable;
  FD_ZERO(&Readable);
  if (Fd >= 0) FD_SET(Fd, &Readable);
  return pselect(Fd + 1, Fd >= 0 ? &Readable : nullptr, nullptr, nullptr, Timeout, Mask);
}

// With ppoll and pselect refused, the calls that take no mask, by their own numbers: the C
// library may build poll, select and nanosleep on the very calls refused.
long PlainWait(int Fd, int Milliseconds) {
  pollfd Poll{Fd, POLLIN, 0};
  long Result = syscall(SYS_poll, &Poll, 1, Milliseconds);
  if (Result >= 0 || !IsRefused(errno) || Fd >= FD_SETSIZE) return Result;
  fd_set Readable;
  FD_ZERO(&Readable);
  if (Fd >= 0) FD_SET(Fd, &Readable);
  timeval Timeout{Milliseconds / 1000, static_cast<suseconds_t>(Milliseconds % 1000) * 1000};
  return syscall(SYS_select, Fd + 1, Fd >= 0 ? &Readable : nullptr, nullptr, nullptr,
                 Milliseconds < 0 ? nullptr : &Timeout);
}

int AwaitInSlices(int Fd, const timespec* Timeout, const sigset_t* Mask) {
  const int Whole = Timeout == nullptr ? -1 : Milliseconds(*Timeout);
  const int Slice = Mask == nullptr ? Whole : Whole < 0 || Whole > 1000 ? 1000 : Whole;
  sigset_t Before;
  if (Mask != nullptr) sigprocmask(SIG_SETMASK, Mask, &Before);
  const long Result = PlainWait(Fd, Slice);
  const int Error = errno;
  if (Mask != nullptr) sigprocmask(SIG_SETMASK, &Before, nullptr);
  if (Result == 0 && Slice != Whole) {
    errno = EINTR;
    return -1;
  }
  errno = Error;
  return Result > 0 ? 1 : static_cast<int>(Result);
}

}  // namespace

bool IsRefused(int Error) { return Error == EPERM || Error == ENOSYS; }

timespec MonotonicNow() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now;
}

timespec MonotonicAfter(DWORD Milliseconds) {
  return FromNanoseconds(Nanoseconds(MonotonicNow()) + Milliseconds * 1000000LL);
}

bool TimeLeft(const timespec& Deadline, timespec& Left) {
  const long long Value = Nanoseconds(Deadline) - Nanoseconds(MonotonicNow());
  Left = FromNanoseconds(Value > 0 ? Value : 0);
  return Value > 0;
}

int AwaitReadable(int Fd, const timespec* Timeout, const sigset_t* Mask) {
  pollfd Poll{Fd, POLLIN, 0};
  int Result = ppoll(&Poll, 1, Timeout, Mask);
  if (Result >= 0 || !IsRefused(errno)) return Result > 0 ? 1 : Result;
  Result = SelectReadable(Fd, Timeout, Mask);
  if (Result >= 0 || !IsRefused(errno)) return Result > 0 ? 1 : Result;
  return AwaitInSlices(Fd, Timeout, Mask);
}

void SleepUntil(const timespec& Deadline) {
  int Result;
  while ((Result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr)) == EINTR) {
  }
  if (!IsRefused(Result)) return;
  for (timespec Left; TimeLeft(Deadline, Left);)
    if (syscall(SYS_nanosleep, &Left, nullptr) != 0 && IsRefused(errno)) AwaitReadable(-1, &Left, nullptr);
}
