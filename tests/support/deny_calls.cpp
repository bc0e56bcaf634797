// Runs a program with system calls refused, as a sandbox's filter (EPERM) or an older kernel
// (ENOSYS) refuses them, and with "descriptors", as a low limit on open files refuses every
// new descriptor (EMFILE): the soft limit is set to the three already open.
//   deny_calls EPERM|ENOSYS CALL[,CALL...] PROGRAM [ARGUMENT...]
// CALL: pidfd_open, pidfd_send_signal, waitid, wait4, signalfd4, prctl, clone3, the calls a wait or a
// pause blocks in (ppoll, pselect6, poll, select, rt_sigtimedwait, clock_nanosleep, nanosleep),
// or descriptors.
//   deny_calls --record FILE COMMAND [ARGUMENT...]
// Runs COMMAND (in the same process) with a recorder beside it, no process's child but the
// test's: every deny_calls that COMMAND runs then refuses through it, which appends the name of
// each call it refused to FILE, a line each, so that a test knows the call was made. Placed
// before `unshare --pid --fork`, the recorder stays outside the namespace, never a child of the
// process that is its pid 1.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::pair<const char*, long> Known[] = {{"pidfd_open", SYS_pidfd_open},
                                                  {"pidfd_send_signal", SYS_pidfd_send_signal},
                                                  {"waitid", SYS_waitid},
                                                  {"wait4", SYS_wait4},
                                                  {"signalfd4", SYS_signalfd4},
                                                  {"prctl", SYS_prctl},
                                                  {"ppoll", SYS_ppoll},
                                                  {"pselect6", SYS_pselect6},
                                                  {"poll", SYS_poll},
                                                  {"select", SYS_select},
                                                  {"rt_sigtimedwait", SYS_rt_sigtimedwait},
                                                  {"clock_nanosleep", SYS_clock_nanosleep},
                                                  {"nanosleep", SYS_nanosleep},
                                                  {"clone3", SYS_clone3}};

// Where a recorder listens: the descriptor of our end of its socket, in the environment.
constexpr const char* RecorderVariable = "DENY_CALLS_RECORDER";

std::string NameOf(long Number) {
  for (const auto& [Name, Value] : Known)
    if (Value == Number) return Name;
  return std::to_string(Number);
}

// Answers each refused call with Refusal and records its name, until no process uses the filter.
[[noreturn]] void Record(int Socket, const char* File) {
  char Byte;
  char Control[CMSG_SPACE(sizeof(int))] = {};
  iovec Part{&Byte, 1};
  msghdr Message{};
  Message.msg_iov = &Part;
  Message.msg_iovlen = 1;
  Message.msg_control = Control;
  Message.msg_controllen = sizeof Control;
  if (recvmsg(Socket, &Message, 0) != 1 || CMSG_FIRSTHDR(&Message) == nullptr) _exit(0);
  int Listener;
  std::memcpy(&Listener, CMSG_DATA(CMSG_FIRSTHDR(&Message)), sizeof Listener);
  const int Refusal = static_cast<unsigned char>(Byte);
  close(Socket);
  const int Log = open(File, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (pollfd Ready{Listener, POLLIN, 0};;) {
    if (poll(&Ready, 1, -1) < 0 && errno != EINTR) _exit(1);
    if ((Ready.revents & POLLHUP) != 0) _exit(0);
    seccomp_notif Call{};
    if (ioctl(Listener, SECCOMP_IOCTL_NOTIF_RECV, &Call) != 0) continue;
    // Recorded before it is answered: once the caller sees its refusal, the record holds it.
    const std::string Line = NameOf(Call.data.nr) + "\n";
    if (Log >= 0 && write(Log, Line.data(), Line.size()) < 0) _exit(1);
    seccomp_notif_resp Answer{};
    Answer.id = Call.id;
    Answer.error = -Refusal;
    ioctl(Listener, SECCOMP_IOCTL_NOTIF_SEND, &Answer);
  }
}

// Starts the recorder, no child of ours, and runs the command with its socket in the
// environment.
int StartRecorder(char** argv) {
  int Ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, Ends) != 0) return 3;
  const pid_t Middle = fork();
  if (Middle == 0) {
    if (fork() == 0) {
      close(Ends[1]);
      Record(Ends[0], argv[2]);
    }
    _exit(0);
  }
  if (Middle < 0 || waitpid(Middle, nullptr, 0) != Middle) return 3;
  close(Ends[0]);
  // Ours, and every deny_calls' below: only the one that installs the filter closes it.
  fcntl(Ends[1], F_SETFD, 0);
  setenv(RecorderVariable, std::to_string(Ends[1]).c_str(), 1);
  execv(argv[3], argv + 3);
  return 127;
}

// Hands the filter's listener to the recorder, with the refusal to answer.
bool HandOver(int Socket, int Listener, int Refusal) {
  char Byte = static_cast<char>(Refusal);
  char Control[CMSG_SPACE(sizeof(int))] = {};
  iovec Part{&Byte, 1};
  msghdr Message{};
  Message.msg_iov = &Part;
  Message.msg_iovlen = 1;
  Message.msg_control = Control;
  Message.msg_controllen = sizeof Control;
  cmsghdr* Header = CMSG_FIRSTHDR(&Message);
  Header->cmsg_level = SOL_SOCKET;
  Header->cmsg_type = SCM_RIGHTS;
  Header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(Header), &Listener, sizeof Listener);
  return sendmsg(Socket, &Message, 0) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--record") == 0) return StartRecorder(argv);
  if (argc < 4) return 2;
  const int Refusal = std::strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM;
  std::vector<long> Refused;
  bool Descriptors = false;
  for (std::string Calls = std::string(argv[2]) + ','; !Calls.empty();) {
    const std::string Call = Calls.substr(0, Calls.find(','));
    Calls.erase(0, Call.size() + 1);
    if (Call == "descriptors") {
      Descriptors = true;
      continue;
    }
    bool Found = false;
    for (const auto& [Name, Number] : Known)
      if (Name == Call) Refused.push_back(Number), Found = true;
    if (!Found) return 2;
  }
  const char* Recorder = std::getenv(RecorderVariable);
  const int Socket = Recorder != nullptr ? static_cast<int>(std::strtol(Recorder, nullptr, 10)) : -1;
  unsetenv(RecorderVariable);
  const unsigned Refuse = Socket >= 0 ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ERRNO | static_cast<unsigned>(Refusal);
  // Allow what is not x86-64; then for each refused call, refuse it; else allow.
  std::vector<sock_filter> Filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (std::size_t At = 0; At < Refused.size(); ++At) {
    const auto Left = static_cast<unsigned char>(Refused.size() - At);  // jumps to the refusal
    Filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(Refused[At]), Left, 0));
  }
  Filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  Filter.push_back(BPF_STMT(BPF_RET | BPF_K, Refuse));
  const sock_fprog Program = {static_cast<unsigned short>(Filter.size()), Filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 3;
  if (Socket >= 0) {
    // A signal that comes while the recorder answers must not turn a refusal into EINTR.
    const long Listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &Program);
    if (Listener < 0 || !HandOver(Socket, static_cast<int>(Listener), Refusal)) return 3;
    close(static_cast<int>(Listener));
    close(Socket);
  } else if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0) {
    return 3;
  }
  if (Descriptors) {
    rlimit Limit;
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return 3;
    Limit.rlim_cur = 3;
    if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) return 3;
  }
  execv(argv[3], argv + 3);
  return 127;
}
