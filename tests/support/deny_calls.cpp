// Runs a program with system calls refused, as a sandbox's filter (EPERM) or an older kernel
// (ENOSYS) refuses them, and with "descriptors", as a low limit on open files refuses every
// new descriptor (EMFILE): the soft limit is set to the three already open.
//   deny_calls EPERM|ENOSYS CALL[,CALL...] PROGRAM [ARGUMENT...]
// CALL: pidfd_open, pidfd_send_signal, waitid, signalfd4, prctl, clone3, the calls a wait or a pause
// blocks in (ppoll, pselect6, poll, select, rt_sigtimedwait, clock_nanosleep, nanosleep), or
// descriptors.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const unsigned Refusal = std::strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM;
  const std::vector<std::pair<std::string, long>> Known = {{"pidfd_open", SYS_pidfd_open},
                                                           {"pidfd_send_signal", SYS_pidfd_send_signal},
                                                           {"waitid", SYS_waitid},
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
  Filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | Refusal));
  const sock_fprog Program = {static_cast<unsigned short>(Filter.size()), Filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0)
    return 3;
  if (Descriptors) {
    rlimit Limit;
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return 3;
    Limit.rlim_cur = 3;
    if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) return 3;
  }
  execv(argv[3], argv + 3);
  return 127;
}
