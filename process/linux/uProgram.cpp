// Linux's rules of which file is the program, behind uProgram.h: a part of a command line names
// the file execvp would run, and the listing names a process by that file's whole path.
#include "process/uProgram.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/linux/services/program_search.h"

// A part names the file execvp would run for it, or none; no ".exe" is added, nothing folded.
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
