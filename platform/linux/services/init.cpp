// Linux service: the init's signals, stop, readiness and reaping (init.h).
#include "platform/linux/services/init.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/services/blocking_calls.h"
#include "platform/linux/services/reaping.h"

namespace {

// As the service manager's main process: the one it started, not a child of it.
bool IsServiceMainProcess() noexcept {
  const char* Main = std::getenv("SYSTEMD_EXEC_PID");
  return Main != nullptr && std::strtol(Main, nullptr, 10) == getpid();
}

// Every signal tini passes on: all that can be caught, but those the kernel sends for our own
// faults, the terminal's stops of a background group, SIGCHLD, which tells us of children, and
// those ignored when we started (systemd's IgnoreSIGPIPE=yes): a recorder would replace that
// disposition, and every program started after it would get the signal at its default. Decided
// at the first call, before main, while the dispositions are still those we were given.
sigset_t HeldSignals() noexcept {
  static const sigset_t Held = [] {
    sigset_t Set;
    sigfillset(&Set);
    for (const int Own : {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGSYS, SIGTTIN, SIGTTOU, SIGCHLD})
      sigdelset(&Set, Own);
    for (int Signal = 1; Signal < NSIG; ++Signal) {
      struct sigaction Given {};
      if (sigismember(&Set, Signal) == 1 && sigaction(Signal, nullptr, &Given) == 0 &&
          (Given.sa_flags & SA_SIGINFO) == 0 && Given.sa_handler == SIG_IGN)
        sigdelset(&Set, Signal);
    }
    return Set;
  }();
  return Held;
}

bool IsStopSignal(int Signal) { return Signal == SIGTERM || Signal == SIGINT || Signal == SIGQUIT; }

// How long after a signal passed on an end counts as the program's answer to it: a stop
// request given as another signal (an image's STOPSIGNAL: SIGWINCH, SIGPWR, SIGRTMIN+3).
constexpr time_t AnswerSeconds = 30;

// What the init knows: decided before main, then by each event (a start, an end, a pause).
struct InitState {
  bool Acts = false;  // pid 1 or a service's main process, with every held signal held
  // Where systemd (or a container runtime) listens for the service's state: ours to tell, and
  // taken from the environment the program inherits, since it may speak for the service only
  // through us.
  char NotifySocket[sizeof(sockaddr_un::sun_path)] = "";
  int StopRequested = 0;  // the last stop signal received, 0 while none has been
  int Passed = 0;         // the last other signal passed to a program, and when
  timespec PassedAt{};
  // The status of the last program that ended, as a shell tells it, and the signal that ended
  // it; -1 while none has, or where it was not ours to reap and no status can be known.
  int LastStatus = -1;
  int LastSignal = 0;
};

void TakeNotifySocket(InitState& State) noexcept {
  const char* Path = std::getenv("NOTIFY_SOCKET");
  if (Path == nullptr) return;
  if (const std::size_t Length = strnlen(Path, sizeof State.NotifySocket); Length < sizeof State.NotifySocket)
    std::memcpy(State.NotifySocket, Path, Length + 1);
  unsetenv("NOTIFY_SOCKET");
}

// Held from the very start, before main, so that none sent while we start is lost; a static
// initialiser, since no call of ours comes earlier.
InitState HoldSignalsAsInit() noexcept {
  InitState Start;
  if (getpid() != 1 && !IsServiceMainProcess()) return Start;
  TakeNotifySocket(Start);
  const sigset_t Set = HeldSignals();
  Start.Acts = sigprocmask(SIG_BLOCK, &Set, nullptr) == 0;
  return Start;
}
InitState State = HoldSignalsAsInit();

// Ends as the program did. A service's main process dies of the signal that ended it, so that
// systemd counts a SIGTERM as the clean stop it is; pid 1 cannot, and exits with 128 + it, as a
// shell reports it.
[[noreturn]] void EndAs(int Status, int Signal) {
  if (Signal != 0 && getpid() != 1) {
    std::signal(Signal, SIG_DFL);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    raise(Signal);
  }
  _exit(Status);
}
// Ends as a stop request asked, or another signal passed to a copy whose end we cannot know:
// only a stop request is died of, since another signal's own action may be to stop, or nothing.
[[noreturn]] void EndAs(int Signal) { EndAs(128 + Signal, IsStopSignal(Signal) ? Signal : 0); }

// Whether each program is started in a process group of its own, which it leads: as an init
// that leads no group, whose group may hold processes that are none of ours (the script that
// ran `unshare --pid --fork`). Decided once: an init's group does not change.
bool ProgramsLeadTheirGroups() {
  static const bool Own = ActsAsInit() && getpgrp() != getpid();
  return Own;
}

// To the program: where it is our child and leads a group of its own, to that group; where we
// lead the group it runs in (as runc and systemd make us), to that whole group, its own
// children too, and to the program itself where it has left the group; else to the process
// alone, by its pidfd, or where a sandbox refuses that, by its id, which our pidfd keeps from
// going to another process while it runs.
void PassOn(const WatchedChild& Watched, int Signal) {
  if (Watched.Ours && ProgramsLeadTheirGroups()) {
    // Not reaped, a child's id is still its own, and so is the group it leads.
    if (!Watched.Reaped) kill(-Watched.Pid, Signal);
    return;
  }
  const bool ToGroup = Watched.Ours && getpgrp() == getpid();
  if (Watched.Ours && !Watched.Reaped && (!ToGroup || getpgid(Watched.Pid) != getpid()))
    kill(Watched.Pid, Signal);
  else if (!Watched.Ours && syscall(SYS_pidfd_send_signal, Watched.PidFd, Signal, nullptr, 0) != 0 &&
           IsRefused(errno)) {
    const timespec Now{0, 0};
    if (AwaitReadable(Watched.PidFd, &Now, nullptr) == 0) kill(Watched.Pid, Signal);
  }
  if (ToGroup) kill(0, Signal);
}

// What the handlers saw of each signal since Handle last looked: its code and its sender.
volatile sig_atomic_t Came[NSIG];
volatile sig_atomic_t CameCode[NSIG];
volatile sig_atomic_t CameFrom[NSIG];

void Record(int Signal, siginfo_t* Info, void*) {
  CameCode[Signal] = Info->si_code;
  CameFrom[Signal] = Info->si_pid;
  Came[Signal] = 1;
}

// What a wait lets through: SIGCHLD, and as an init every signal it holds.
sigset_t EventSignals() {
  sigset_t Events;
  sigemptyset(&Events);
  if (ActsAsInit()) Events = HeldSignals();
  sigaddset(&Events, SIGCHLD);
  return Events;
}

// Once, for every signal a wait lets through: each runs only there, all being held elsewhere.
void InstallRecorders() {
  static bool Installed = false;
  if (Installed) return;
  Installed = true;
  const sigset_t Events = EventSignals();
  struct sigaction Action {};
  Action.sa_sigaction = Record;
  Action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&Action.sa_mask);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (sigismember(&Events, Signal) != 1) continue;
    // What the reaping set (SA_NOCLDWAIT, where no call can reap) stays.
    struct sigaction Given {};
    if (Signal == SIGCHLD && sigaction(Signal, nullptr, &Given) == 0) Action.sa_flags |= Given.sa_flags & SA_NOCLDWAIT;
    sigaction(Signal, &Action, nullptr);
  }
}

// The last stop among the signals recorded since this was last asked, 0 where none came; the
// others are dropped, with no program to reach.
int StopAmongRecorded() {
  int Stop = 0;
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (Came[Signal] == 0) continue;
    Came[Signal] = 0;
    if (IsStopSignal(Signal)) Stop = Signal;
  }
  return Stop;
}

// Takes every held signal now pending, while no program runs to be told: a stop is remembered,
// any other dropped. Where a sandbox refuses sigtimedwait, each pending one is let through a
// moment to its recorder.
void TakeHeldSignals() {
  const sigset_t Set = HeldSignals();
  const timespec None{0, 0};
  int Signal;
  while ((Signal = sigtimedwait(&Set, nullptr, &None)) > 0)
    if (IsStopSignal(Signal)) State.StopRequested = Signal;
  if (!IsRefused(errno)) return;
  InstallRecorders();
  sigset_t Before;
  sigprocmask(SIG_UNBLOCK, &Set, &Before);
  sigprocmask(SIG_SETMASK, &Before, nullptr);
  if (const int Stop = StopAmongRecorded(); Stop != 0) State.StopRequested = Stop;
}

// Whether the end of Watched is known: not of a process that is not our child, which no call
// can read once it has ended.
bool StatusKnown(const WatchedChild& Watched) { return Watched.Reaped && Watched.Status >= 0; }

// Where a sandbox refuses sigtimedwait, the pause lets the held signals through to their
// recorders inside the wait.
int StopThroughRecorders(const timespec& Deadline) {
  const WaitEvents Events;
  for (timespec Left; TimeLeft(Deadline, Left);) {
    AwaitReadable(-1, &Left, &Events.During);
    if (const int Stop = StopAmongRecorded(); Stop != 0) return Stop;
  }
  return 0;
}

// The pause as an init: the first stop that comes before Deadline, 0 where none did; any
// other signal is dropped.
int StopDuringPause(const timespec& Deadline) {
  const sigset_t Set = HeldSignals();
  for (timespec Left; TimeLeft(Deadline, Left);) {
    const int Signal = sigtimedwait(&Set, nullptr, &Left);
    if (IsStopSignal(Signal)) return Signal;
    if (Signal < 0 && IsRefused(errno)) return StopThroughRecorders(Deadline);
  }
  return 0;
}

// Tells systemd, where it gave us a socket for it, the state of the service.
void Notify(const char* Message) {
  const char* Path = State.NotifySocket;
  if (Path[0] != '/' && Path[0] != '@') return;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  const std::size_t Length = std::strlen(Path);
  std::memcpy(Address.sun_path, Path, Length);
  if (Path[0] == '@') Address.sun_path[0] = 0;  // an abstract socket
  // Never blocking: a manager that stops reading must not hang us with every signal held. What
  // its full queue cannot take is dropped.
  const int Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Socket < 0) return;
  sendto(Socket, Message, std::strlen(Message), MSG_NOSIGNAL | MSG_DONTWAIT,
         reinterpret_cast<const sockaddr*>(&Address), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Length));
  close(Socket);
}

}  // namespace

bool ActsAsInit() noexcept { return State.Acts; }

bool ReapsOrphans() {
  static const bool Reaps = [] {
    int Subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &Subreaper) == 0 && Subreaper != 0);
  }();
  return Reaps;
}

void BeforeStart() {
  if (!ActsAsInit()) return;
  TakeHeldSignals();
  if (State.StopRequested == 0) return;
  if (State.LastStatus >= 0) EndAs(State.LastStatus, State.LastSignal);
  EndAs(State.StopRequested);
}

void SetStartSignals(posix_spawnattr_t& Attributes) {
  sigset_t Mask;
  sigprocmask(SIG_SETMASK, nullptr, &Mask);
  short Flags = POSIX_SPAWN_SETSIGMASK;
  if (ActsAsInit()) {
    const sigset_t Held = HeldSignals();
    for (int Signal = 1; Signal < NSIG; ++Signal)
      if (sigismember(&Held, Signal) == 1) sigdelset(&Mask, Signal);
  }
  // The terminal stays with our group: its Ctrl-C comes to us, a stop we pass on and keep.
  if (ProgramsLeadTheirGroups()) {
    posix_spawnattr_setpgroup(&Attributes, 0);
    Flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setsigmask(&Attributes, &Mask);
  posix_spawnattr_setflags(&Attributes, Flags);
}

WaitEvents::WaitEvents() {
  sigset_t Child;
  sigemptyset(&Child);
  sigaddset(&Child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &Child, &Before);
  InstallRecorders();
  const sigset_t Events = EventSignals();
  During = Before;
  for (int Signal = 1; Signal < NSIG; ++Signal)
    if (sigismember(&Events, Signal) == 1) sigdelset(&During, Signal);
}

WaitEvents::~WaitEvents() { sigprocmask(SIG_SETMASK, &Before, nullptr); }

void WaitEvents::Handle(WatchedChild& Watched) const {
  if (ReapsOrphans()) ReapEndedChildren(&Watched);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (Came[Signal] == 0) continue;
    Came[Signal] = 0;
    const int Code = CameCode[Signal];
    const auto From = static_cast<pid_t>(CameFrom[Signal]);
    if (Signal == SIGCHLD) continue;
    // Our own, sent to our group.
    if (Code == SI_USER && From == getpid()) continue;
    if (IsStopSignal(Signal)) {
      State.StopRequested = Signal;
    } else {
      State.Passed = Signal;
      State.PassedAt = MonotonicNow();
    }
    // The terminal's reached our whole group, and a program in it, already.
    if (Code != SI_KERNEL || ProgramsLeadTheirGroups()) PassOn(Watched, Signal);
  }
}

bool NeedsWaitEvents(const WatchedChild& Watched) { return ActsAsInit() || ReapsOrphans() || Watched.PidFd < 0; }

void AfterEnd(const WatchedChild& Watched) {
  const bool Known = StatusKnown(Watched);
  State.LastStatus = Known ? Watched.Status : -1;
  State.LastSignal = Known ? Watched.Signal : 0;
  if (!ActsAsInit()) return;
  // A stop sent as the program ended is a stop still.
  TakeHeldSignals();
  const int Stop = State.StopRequested != 0 ? State.StopRequested : State.Passed;
  if (Stop == 0) return;
  // A program answers a passed signal by exiting 0 or by ending as that signal does (dying of
  // it, or exiting with 128 + it); any other end is its own error, a crash, and is started
  // again.
  const bool Answered =
      State.StopRequested != 0 || (MonotonicNow().tv_sec - State.PassedAt.tv_sec <= AnswerSeconds &&
                                   (!Known || Watched.Status == 0 || Watched.Status == 128 + State.Passed));
  State.Passed = 0;
  if (!Answered) return;
  if (Known) EndAs(Watched.Status, Watched.Signal);
  EndAs(Stop);
}

void Running() {
  static bool Told = false;
  if (!ActsAsInit() || Told) return;
  Told = true;
  Notify("READY=1");
}

void Pause(const timespec& Deadline) {
  if (!ActsAsInit())
    SleepUntil(Deadline);
  else if (const int Stop = StopDuringPause(Deadline); Stop != 0)
    EndAs(Stop);  // there is no program to tell
  // Orphans that ended during the pause are not left for the next wait, which may never come.
  if (ReapsOrphans()) ReapEndedChildren(nullptr);
}
