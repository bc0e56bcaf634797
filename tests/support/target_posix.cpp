// The program the tests keep running. Each start appends one line to "<own path>.log":
// pid, its open descriptors, its working directory, $TARGET_MARK and its arguments,
// tab-separated.
// It then runs until a signal: SIGUSR1 ends it with status 0. With "<own path>.quick"
// present it ends at once instead; with "<own path>.daemon" it forks, the parent ends and the
// child, logging a line of its own, stays; with "<own path>.mainexit" its main thread ends and
// another thread runs on; with "<own path>.orphan" it leaves a child that has ended unreaped,
// an orphan to whoever inherits it; with "<own path>.nodump" it makes itself non-dumpable
// first, which hides its executable from other processes of its user. With "<own path>.signals"
// present it appends to that file the number of each SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR2,
// SIGWINCH, SIGPWR and SIGRTMIN+3 it gets, and ends with status 7 on the first stop signal, or
// with "<own path>.stubborn" present too, on the second; a signal whose number
// "<own path>.endson" holds ends it with status 0, as an image's own stop signal would, or with
// the status that follows the number there, as a reload that failed would. With
// "<own path>.family" present it first starts two children that log and end as it does, and on a
// stop it ends only once they have, as a program that shuts its workers down does; so what its
// children logged does not depend on how soon its end tears the container down. With "<own path>.reexec"
// present, SIGHUP makes it start its own path again in the same process, as a program does after an upgrade.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Where /proc is missing, the path it was started by, which is what the watchdog passes.
std::string OwnPath(const char* Started) {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0) return Started;
  std::string Self(Path, static_cast<std::size_t>(Length));
  const std::string Deleted = " (deleted)";
  if (Self.size() > Deleted.size() && Self.compare(Self.size() - Deleted.size(), Deleted.size(), Deleted) == 0 &&
      access(Self.c_str(), F_OK) != 0)
    Self.resize(Self.size() - Deleted.size());
  return Self;
}

std::string OpenDescriptors() {
  std::string List;
  DIR* Fds = opendir("/proc/self/fd");
  if (Fds == nullptr) return List;
  const int Own = dirfd(Fds);
  while (const dirent* Entry = readdir(Fds)) {
    if (Entry->d_name[0] == '.' || std::strtol(Entry->d_name, nullptr, 10) == Own) continue;
    List += List.empty() ? "" : ",";
    List += Entry->d_name;
  }
  closedir(Fds);
  return List;
}

void EndNormally(int) { _exit(0); }

std::string SignalLog;
int StopsToEnd = 1;
int EndsOn = 0;
int EndsWith = 0;
bool HasChildren = false;

void EndAfterChildren(int Status) {
  while (HasChildren && (wait(nullptr) > 0 || errno == EINTR)) {
  }
  _exit(Status);
}

void LogSignal(int Signal) {
  const char Digits[] = {static_cast<char>('0' + Signal / 10), static_cast<char>('0' + Signal % 10), '\n'};
  const char* Line = Signal < 10 ? Digits + 1 : Digits;
  const int Log = open(SignalLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (Log >= 0) {
    if (write(Log, Line, static_cast<std::size_t>(Digits + sizeof Digits - Line)) < 0) _exit(2);
    close(Log);
  }
  if (Signal == EndsOn) EndAfterChildren(EndsWith);
  if ((Signal == SIGTERM || Signal == SIGINT || Signal == SIGQUIT) && --StopsToEnd == 0) EndAfterChildren(7);
}

void LogStart(const std::string& Self, int argc, char** argv) {
  char Cwd[4096] = "";
  if (getcwd(Cwd, sizeof Cwd) == nullptr) Cwd[0] = 0;
  const char* Mark = std::getenv("TARGET_MARK");
  std::string Line = std::to_string(getpid()) + '\t' + OpenDescriptors() + '\t' + Cwd + '\t' + (Mark ? Mark : "");
  for (int I = 1; I < argc; ++I) Line += std::string("\t") + argv[I];
  Line += '\n';
  const int Log = open((Self + ".log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Log < 0 || write(Log, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) _exit(2);
  close(Log);
}

bool Present(const std::string& Path) { return access(Path.c_str(), F_OK) == 0; }

std::string ReadAll(const std::string& Path) {
  std::string Text;
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  char Buffer[64];
  for (ssize_t Read; File >= 0 && (Read = read(File, Buffer, sizeof Buffer)) > 0;)
    Text.append(Buffer, static_cast<std::size_t>(Read));
  if (File >= 0) close(File);
  return Text;
}

std::string ReExecPath;
char** ReExecArguments = nullptr;

void ReExec(int) {
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  execv(ReExecPath.c_str(), ReExecArguments);
  _exit(3);
}

void* RunOn(void*) {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // A watchdog kept to few descriptors passes its limit on: ours is raised again, to log.
  if (rlimit Limit; getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
  }
  signal(SIGUSR1, EndNormally);
  const std::string Self = OwnPath(argv[0]);
  if (Present(Self + ".nodump")) prctl(PR_SET_DUMPABLE, 0);
  if (Present(Self + ".signals")) {
    SignalLog = Self + ".signals";
    StopsToEnd = Present(Self + ".stubborn") ? 2 : 1;
    if (Present(Self + ".endson")) {
      const std::string Given = ReadAll(Self + ".endson");
      char* Rest = nullptr;
      EndsOn = static_cast<int>(std::strtol(Given.c_str(), &Rest, 10));
      EndsWith = static_cast<int>(std::strtol(Rest, nullptr, 10));
    }
    for (const int Signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR2, SIGWINCH, SIGPWR, SIGRTMIN + 3})
      signal(Signal, LogSignal);
    if (Present(Self + ".family"))
      for (int Child = 0; Child < 2; ++Child)
        if (fork() == 0) {
          for (;;) pause();
        }
    HasChildren = Present(Self + ".family");
  }
  if (Present(Self + ".reexec")) {
    ReExecPath = Self;
    ReExecArguments = argv;
    signal(SIGHUP, ReExec);
  }
  LogStart(Self, argc, argv);
  if (Present(Self + ".quick")) return 0;
  if (Present(Self + ".daemon")) {
    if (fork() != 0) return 0;
    LogStart(Self, argc, argv);
  }
  if (Present(Self + ".orphan") && fork() == 0) _exit(0);
  pthread_t Thread;
  if (Present(Self + ".mainexit") && pthread_create(&Thread, nullptr, RunOn, nullptr) == 0) pthread_exit(nullptr);
  for (;;) pause();
}
