#include "process/uProcess.h"

#include <cstring>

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

bool Matches(const PROCESSENTRY32& Entry, std::string_view Name) {
  // The field holds no zero when the text fills it.
  const std::string_view Text(Entry.szExeFile, strnlen(Entry.szExeFile, sizeof Entry.szExeFile));
  // Windows lists no text holding "/". One that does is a Linux path, where ":" and "\" are
  // ordinary characters of a folder's name: only the whole path names the program.
  if (Text.find('/') != std::string_view::npos) return SameTextAscii(Text, Name);
  return SameTextAscii(FileNamePart(Text), Name) || SameTextAscii(Text, Name);
}

bool IsFile(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A file as CreateProcessA would take it: ".exe" is tried where the name has no extension.
bool NamesProgramFile(const std::string& Path) {
  return IsFile(Path) || (FileNamePart(Path).find('.') == std::string_view::npos && IsFile(Path + ".exe"));
}

// Unquoted, "C:\Program Files\App\app.exe -x" runs C:\Program.exe if one is planted: Windows
// tries each part ending before a blank, shortest first. So the longest such part that names a
// file is quoted, and the rest follows as its arguments; a text in which none does is left as
// it is.
std::string QuotingTheProgram(std::string CommandLine) {
  std::size_t End = CommandLine.size();
  while (End > 0 && !NamesProgramFile(CommandLine.substr(0, End))) {
    const std::size_t Blank = CommandLine.find_last_of(" \t", End - 1);
    End = Blank == std::string::npos ? 0 : Blank;
  }
  if (End == 0) return CommandLine;
  CommandLine.insert(End, 1, '"');
  return '"' + CommandLine;
}

// Walks a fresh listing until Visit, given each entry in the platform's order, returns true.
template <typename Visitor>
void WalkListing(Visitor Visit) {
  BindToolHelp();
  const HANDLE Snapshot = TakeSnapshot != nullptr ? TakeSnapshot(TH32CS_SNAPPROCESS, 0) : nullptr;
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  bool Listed = Snapshot != nullptr && FirstProcess != nullptr && FirstProcess(Snapshot, &Entry);
  for (; Listed && !Visit(Entry); Listed = NextProcess != nullptr && NextProcess(Snapshot, &Entry)) {
  }
  if (IsValidSnapshot(Snapshot)) CloseHandle(Snapshot);
}

}  // namespace

ProcessId FindProcessByExeName(std::string_view Name) {
  // An empty name (from a path ending in "\" or ":") names no program. Listed names can be
  // empty too: Wine lists a process that is still starting so, and on Linux an unrelated path
  // may end in ":".
  if (Name.empty()) return 0;
  ProcessId Found = 0;
  WalkListing([&](const PROCESSENTRY32& Entry) {
    if (Matches(Entry, Name)) Found = Entry.th32ProcessID;
    return Found != 0;
  });
  return Found;
}

bool IsListedAs(ProcessId Id, std::string_view Name) {
  if (Id == 0 || Name.empty()) return false;
  bool Listed = false;
  WalkListing([&](const PROCESSENTRY32& Entry) {
    if (Entry.th32ProcessID != Id) return false;
    Listed = Matches(Entry, Name);
    return true;
  });
  return Listed;
}

ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand) {
  CommandLine = QuotingTheProgram(std::move(CommandLine));
  STARTUPINFOA Startup;
  std::memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESHOWWINDOW;
  Startup.wShowWindow = ShowCommand;
  PROCESS_INFORMATION Created{};
  if (!CreateProcessA(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &Startup, &Created))
    return nullptr;
  CloseHandle(Created.hThread);
  return Created.hProcess;
}
