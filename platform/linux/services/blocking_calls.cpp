// Linux service: the blocking calls' fallbacks (blocking_calls.h).
#include "platform/linux/services/blocking_calls.h"

#include <cerrno>
#include <climits>

#include <linux/futex.h>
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

// What a signal's delivery would have done: its handler, run here.
void RunHandler(int Signal, siginfo_t& Info) {
  struct sigaction Action {};
  if (sigaction(Signal, nullptr, &Action) != 0) return;
  if ((Action.sa_flags & SA_SIGINFO) != 0)
    Action.sa_sigaction(Signal, &Info, nullptr);
  else if (Action.sa_handler != SIG_DFL && Action.sa_handler != SIG_IGN)
    Action.sa_handler(Signal);
}

// One slice of sleep with Mask set: clock_nanosleep, else nanosleep, by their own numbers.
long SleepWithMask(const timespec& Length, const sigset_t* Mask) {
  sigset_t Before;
  if (Mask != nullptr) sigprocmask(SIG_SETMASK, Mask, &Before);
  long Result = syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &Length, nullptr);
  if (Result != 0 && IsRefused(errno)) Result = syscall(SYS_nanosleep, &Length, nullptr);
  // With every sleep refused, a wait on a word no one wakes: sandboxes allow it, as the C
  // library's locks need it.
  static int Never = 0;
  if (Result != 0 && IsRefused(errno)) Result = syscall(SYS_futex, &Never, FUTEX_WAIT_PRIVATE, 0, &Length);
  if (Result != 0 && errno == ETIMEDOUT) Result = 0;
  const int Error = errno;
  if (Mask != nullptr) sigprocmask(SIG_SETMASK, &Before, nullptr);
  errno = Error;
  return Result;
}

}  // namespace

bool IsRefused(int Error) { return Error == EPERM || Error == ENOSYS; }

timespec MonotonicNow() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now;
}

timespec MonotonicAfter(std::uint32_t Milliseconds) {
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
  Result = AwaitInSlices(Fd, Timeout, Mask);
  // With no descriptor to watch, what waits for a signal or a time will do.
  if (Result < 0 && IsRefused(errno) && Fd < 0) return AwaitSignal(Timeout, Mask);
  return Result;
}

int AwaitSignal(const timespec* Timeout, const sigset_t* Mask) {
  const timespec Second{1, 0};
  const bool Last = Timeout != nullptr && Nanoseconds(*Timeout) <= Billion;
  const timespec& Slice = Last ? *Timeout : Second;
  if (Mask != nullptr) {
    sigset_t Now, Events;
    sigprocmask(SIG_SETMASK, nullptr, &Now);
    sigemptyset(&Events);
    for (int Signal = 1; Signal < NSIG; ++Signal)
      if (sigismember(&Now, Signal) == 1 && sigismember(Mask, Signal) == 0) sigaddset(&Events, Signal);
    siginfo_t Info{};
    const int Signal = sigtimedwait(&Events, &Info, &Slice);
    if (Signal > 0) RunHandler(Signal, Info);
    if (Signal > 0 || errno == EINTR) return errno = EINTR, -1;
    if (errno == EAGAIN) return Last ? 0 : (errno = EINTR, -1);
  }
  if (SleepWithMask(Slice, Mask) != 0 && errno == EINTR) return -1;
  if (Last) return 0;
  errno = EINTR;
  return -1;
}

void SleepUntil(const timespec& Deadline) {
  int Result;
  while ((Result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr)) == EINTR) {
  }
  if (!IsRefused(Result)) return;
  for (timespec Left; TimeLeft(Deadline, Left);)
    if (syscall(SYS_nanosleep, &Left, nullptr) != 0 && IsRefused(errno)) AwaitReadable(-1, &Left, nullptr);
}
