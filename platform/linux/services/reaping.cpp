// Linux service: reaping children (reaping.h).
#include "platform/linux/services/reaping.h"

#include <cerrno>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/services/blocking_calls.h"

namespace {

// Where a sandbox refuses both waitid and wait4, no end can be read, and nothing can reap: the
// kernel is let reap each child as it ends (SA_NOCLDWAIT), so that none is left a zombie. Asked
// before main, of our own id, no child of ours (ECHILD where the calls are allowed), since a
// child that had ended before would stay a zombie.
bool LetTheKernelReapWhereNothingCan() noexcept {
  siginfo_t Info{};
  if (waitid(P_PID, static_cast<id_t>(getpid()), &Info, WEXITED | WNOHANG) == 0 || !IsRefused(errno)) return false;
  if (wait4(getpid(), nullptr, WNOHANG, nullptr) >= 0 || !IsRefused(errno)) return false;
  struct sigaction Child {};
  if (sigaction(SIGCHLD, nullptr, &Child) != 0) return false;
  Child.sa_flags |= SA_NOCLDWAIT;
  return sigaction(SIGCHLD, &Child, nullptr) == 0;
}
const bool KernelReaps = LetTheKernelReapWhereNothingCan();

// One child's end: waitid on Which and Id, or where a sandbox refuses it, wait4 on Pid (-1:
// any), as tini and dumb-init reap. The id reaped, 0 where none has ended yet, -1 with errno
// (ECHILD: none of ours); Watched keeps the end where it is the one reaped.
pid_t ReapOne(idtype_t Which, id_t Id, pid_t Pid, int Options, WatchedChild* Watched) {
  siginfo_t Info{};
  int Result;
  do {
    Result = waitid(Which, Id, &Info, WEXITED | Options);
  } while (Result == -1 && errno == EINTR);
  pid_t Ended = Info.si_pid;
  int Exit = Info.si_status;
  int Signal = Result == 0 && Info.si_code != CLD_EXITED ? Info.si_status : 0;
  if (Result == -1 && IsRefused(errno) && Pid != 0) {
    int Status = 0;
    do {
      Ended = waitpid(Pid, &Status, Options);
    } while (Ended == -1 && errno == EINTR);
    if (Ended <= 0) return Ended;
    Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
    Exit = WEXITSTATUS(Status);
  } else if (Result == -1) {
    return -1;
  }
  if (Ended != 0 && Watched != nullptr && !Watched->Reaped && Ended == Watched->Pid) {
    Watched->Reaped = true;
    Watched->Signal = Signal;
    Watched->Status = Signal == 0 ? Exit : 128 + Signal;
  }
  return Ended;
}

}  // namespace

void Reap(WatchedChild& Watched, ReapMode Mode) {
  if (Watched.Reaped) return;
  const int Options = Mode == ReapMode::WaitForEnd ? 0 : WNOHANG;
  // By pidfd where there is one: it can never name a reused id.
  const pid_t Ended =
      Watched.PidFd >= 0
          ? ReapOne(P_PIDFD, static_cast<id_t>(Watched.PidFd), Watched.Ours ? Watched.Pid : 0, Options, &Watched)
          : ReapOne(P_PID, static_cast<id_t>(Watched.Pid), Watched.Pid, Options, &Watched);
  // ECHILD: not our child, or reaped already; never to be waited on again.
  if (Ended == -1 && errno == ECHILD) Watched.Reaped = true;
}

void ReapEndedChildren(WatchedChild* Watched) {
  // An adopted copy may have become our child (an orphan handed to pid 1 or a subreaper): its
  // end, read by its pidfd, which names no other process, is then known, a crash told as one.
  if (Watched != nullptr && !Watched->Ours && Watched->PidFd >= 0 && !Watched->Reaped)
    ReapOne(P_PIDFD, static_cast<id_t>(Watched->PidFd), 0, WNOHANG, Watched);
  WatchedChild* Ours = Watched != nullptr && Watched->Ours ? Watched : nullptr;
  while (ReapOne(P_ALL, 0, -1, WNOHANG, Ours) > 0) {
  }
}
