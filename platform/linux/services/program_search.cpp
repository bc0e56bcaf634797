#include "platform/linux/program_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel32.h"
#include "process/uProgram.h"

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

// Linux's rules for the decision uProgram.h names. No ".exe" is added and nothing is folded:
// a part names the file execvp would run for it, or none.
std::string ProgramFile(std::string_view Part) {
  if (Part.empty() || Part.size() >= PATH_MAX) return {};
  std::string File(Part);
  return IsExecutableFile(FindProgram(File)) ? File : std::string();
}

// The kernel lists a running program by the path of its file with every symbolic link, "." and
// "..", resolved. A file that is gone (replaced, or deleted while a copy runs) keeps its path
// where that was a whole one, which a listing still shows for a copy that runs it.
std::string ListedName(const std::string& File) {
  const std::string Found = FindProgram(File);
  if (!Found.empty() && IsExecutableFile(Found)) {
    const std::unique_ptr<char, decltype(&std::free)> Resolved(realpath(Found.c_str(), nullptr), &std::free);
    if (Resolved) return Resolved.get();
  }
  return File.starts_with('/') ? File : std::string();
}

// Paths are case-sensitive, and ":" and "\" are ordinary characters of a folder's name: only
// the same path, byte for byte, names the same program.
bool IsListedAs(std::string_view Listed, std::string_view Name) { return Listed == Name; }
