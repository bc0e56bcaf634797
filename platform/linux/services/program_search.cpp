// Linux service: the search for a program by name (program_search.h).
#include "platform/linux/services/program_search.h"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's own search path, for where PATH is unset.
std::string DefaultSearchPath() {
  std::string Path(confstr(_CS_PATH, nullptr, 0), '\0');
  if (Path.empty() || confstr(_CS_PATH, Path.data(), Path.size()) == 0) return "/bin:/usr/bin";
  Path.pop_back();
  return Path;
}

}  // namespace

bool IsExecutableFile(const std::string& Path) {
  struct stat Status;
  return stat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode) &&
         faccessat(AT_FDCWD, Path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string FindProgram(const std::string& Name) {
  if (Name.find('/') != std::string::npos) return Name;
  const char* Path = std::getenv("PATH");
  const std::string Search = Path != nullptr ? Path : DefaultSearchPath();
  for (std::size_t At = 0; At <= Search.size();) {
    const std::size_t End = std::min(Search.find(':', At), Search.size());
    if (End > At) {
      std::string Candidate = Search.substr(At, End - At);
      Candidate.append(1, '/').append(Name);
      if (IsExecutableFile(Candidate)) return Candidate;
    }
    At = End + 1;
  }
  return {};
}
