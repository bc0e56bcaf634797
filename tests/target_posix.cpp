// The program the tests keep running. Each start appends one line to "<own path>.log":
// pid, its open descriptors, its working directory and its arguments, tab-separated.
// It then runs until a signal: SIGUSR1 ends it with status 0. With "<own path>.quick"
// present it ends at once instead.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string OwnPath() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  std::string Self(Path, Length > 0 ? static_cast<std::size_t>(Length) : 0);
  const std::string Deleted = " (deleted)";
  if (Self.size() > Deleted.size() && Self.compare(Self.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
    Self.resize(Self.size() - Deleted.size());
  return Self;
}

std::string OpenDescriptors() {
  std::string List;
  DIR* Fds = opendir("/proc/self/fd");
  if (Fds == nullptr) return List;
  const int Own = dirfd(Fds);
  while (const dirent* Entry = readdir(Fds)) {
    if (Entry->d_name[0] == '.' || std::atoi(Entry->d_name) == Own) continue;
    List += List.empty() ? "" : ",";
    List += Entry->d_name;
  }
  closedir(Fds);
  return List;
}

void EndNormally(int) { _exit(0); }

}  // namespace

int main(int argc, char** argv) {
  signal(SIGUSR1, EndNormally);
  const std::string Self = OwnPath();
  char Cwd[4096] = "";
  if (getcwd(Cwd, sizeof Cwd) == nullptr) Cwd[0] = 0;
  std::string Line = std::to_string(getpid()) + '\t' + OpenDescriptors() + '\t' + Cwd;
  for (int I = 1; I < argc; ++I) Line += std::string("\t") + argv[I];
  Line += '\n';
  const int Log = open((Self + ".log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Log < 0 || write(Log, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) return 2;
  close(Log);
  if (access((Self + ".quick").c_str(), F_OK) == 0) return 0;
  for (;;) pause();
}
