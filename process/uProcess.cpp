#include "process/uProcess.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "process/uProgram.h"
#include "text/uText.h"

static_assert(sizeof(void*) != 4 || (sizeof(PROCESSENTRY32) == 296 && sizeof(STARTUPINFOA) == 68),
              "the 32-bit records must have the sizes the platform expects");

namespace {

using SnapshotRoutine = HANDLE(WINAPI*)(DWORD, DWORD);
using WalkRoutine = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

// Bound by name once kernel32 is found, so that the program also starts where tool help is
// missing; until kernel32 is found, every use tries again.
bool ToolHelpBound = false;
SnapshotRoutine TakeSnapshot = nullptr;
WalkRoutine FirstProcess = nullptr;
WalkRoutine NextProcess = nullptr;

template <typename Routine>
Routine Bind(HMODULE Module, const char* Name) {
  return reinterpret_cast<Routine>(reinterpret_cast<void (*)()>(GetProcAddress(Module, Name)));
}

void BindToolHelp() {
  if (ToolHelpBound) return;
  const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
  if (Kernel == nullptr) return;
  TakeSnapshot = Bind<SnapshotRoutine>(Kernel, "CreateToolhelp32Snapshot");
  FirstProcess = Bind<WalkRoutine>(Kernel, "Process32First");
  NextProcess = Bind<WalkRoutine>(Kernel, "Process32Next");
  ToolHelpBound = true;
}

// Tool help fails with INVALID_HANDLE_VALUE; our binding's absence gives nullptr.
bool IsValidSnapshot(HANDLE Snapshot) { return Snapshot != nullptr && Snapshot != INVALID_HANDLE_VALUE; }

bool Matches(const PROCESSENTRY32& Entry, std::string_view Key) {
  const std::size_t Length = strnlen(Entry.szExeFile, sizeof Entry.szExeFile);
  // A text that fills the field without a zero was cut: it names no program, whatever it
  // begins with.
  if (Length == sizeof Entry.szExeFile) return false;
  return IsListedAs(std::string_view(Entry.szExeFile, Length), Key);
}

// The program a launch of CommandLine starts, as CreateProcessA picks it: the file that the
// longest leading part ending before a blank names, and where that part ends; "" where none
// does. Leading blanks go first: Windows starts nothing from a text that begins with one.
std::pair<std::string, std::string_view> ProgramOf(std::string_view CommandLine) {
  while (!CommandLine.empty() && IsBlank(CommandLine.front())) CommandLine.remove_prefix(1);
  for (std::size_t End = CommandLine.size(); End > 0;) {
    if (std::string File = ProgramFile(CommandLine.substr(0, End)); !File.empty())
      return {std::move(File), CommandLine.substr(End)};
    const std::size_t Blank = CommandLine.find_last_of(" \t", End - 1);
    End = Blank == std::string_view::npos ? 0 : Blank;
  }
  return {std::string(), CommandLine};
}

// Unquoted, "C:\Program Files\App\app.exe -x" runs C:\Program.exe if one is planted: Windows
// tries each part ending before a blank, shortest first. So the program's file is quoted, and
// the rest follows as its arguments; a text that names none is left as it is.
std::string QuotingTheProgram(std::string_view CommandLine) {
  const auto [File, Rest] = ProgramOf(CommandLine);
  return File.empty() ? std::string(Rest) : '"' + File + '"' + std::string(Rest);
}

// Walks a fresh listing until Visit, given each entry in the platform's order, returns true;
// false when no listing could be had.
template <typename Visitor>
bool WalkListing(Visitor Visit) {
  BindToolHelp();
  const HANDLE Snapshot = TakeSnapshot != nullptr ? TakeSnapshot(TH32CS_SNAPPROCESS, 0) : nullptr;
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  bool Listed = Snapshot != nullptr && FirstProcess != nullptr && FirstProcess(Snapshot, &Entry);
  const bool Had = Listed;
  for (; Listed && !Visit(Entry); Listed = NextProcess != nullptr && NextProcess(Snapshot, &Entry)) {
  }
  if (IsValidSnapshot(Snapshot)) CloseHandle(Snapshot);
  return Had;
}

}  // namespace

std::string CurrentSearchKey(const std::string& TargetPath) {
  const auto [File, Rest] = ProgramOf(TargetPath);
  if (File.empty()) return ListedName(TargetPath);
  // Arguments are what tell one script of an interpreter from another, and no listing shows
  // them: a text that holds any is never a copy that runs already. Trailing blanks hold none.
  if (!std::ranges::all_of(Rest, IsBlank)) return {};
  return ListedName(File);
}

ProcessId FindProcessByExeName(std::string_view Name) {
  // An empty name (of a text with arguments, or of a path ending in "\" or ":") names no
  // program. Listed names can be empty too: Wine lists a process that is still starting so, and
  // an unrelated listed path may end in ":".
  if (Name.empty()) return 0;
  ProcessId Found = 0;
  WalkListing([&](const PROCESSENTRY32& Entry) {
    if (Matches(Entry, Name)) Found = Entry.th32ProcessID;
    return Found != 0;
  });
  return Found;
}

bool IsNoLongerListedAs(ProcessId Id, std::string_view Name) {
  if (Name.empty()) return true;
  bool Listed = false;
  const bool Had = WalkListing([&](const PROCESSENTRY32& Entry) {
    if (Entry.th32ProcessID != Id) return false;
    Listed = Matches(Entry, Name);
    return true;
  });
  return Had && !Listed;
}

ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand) {
  CommandLine = QuotingTheProgram(CommandLine);
  STARTUPINFOA Startup;
  std::memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESHOWWINDOW;
  Startup.wShowWindow = ShowCommand;
  PROCESS_INFORMATION Created{};
  if (!CreateProcessA(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &Startup, &Created))
    return nullptr;
  CloseHandle(Created.hThread);
  return Created.hProcess;
}
