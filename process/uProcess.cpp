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
  return SameTextAscii(FileNamePart(Text), Name) || SameTextAscii(Text, Name);
}

bool NamesExistingFile(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

ProcessId FindProcessByExeName(std::string_view Name) {
  // An empty name (from a path ending in "\" or ":") names no program. Listed names can be
  // empty too: Wine lists a process that is still starting so, and on Linux an unrelated path
  // may end in ":".
  if (Name.empty()) return 0;
  BindToolHelp();
  const HANDLE Snapshot = TakeSnapshot != nullptr ? TakeSnapshot(TH32CS_SNAPPROCESS, 0) : nullptr;
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  ProcessId Found = 0;
  bool Listed = Snapshot != nullptr && FirstProcess != nullptr && FirstProcess(Snapshot, &Entry);
  for (; Listed; Listed = NextProcess != nullptr && NextProcess(Snapshot, &Entry)) {
    if (Matches(Entry, Name)) {
      Found = Entry.th32ProcessID;
      break;
    }
  }
  if (IsValidSnapshot(Snapshot)) CloseHandle(Snapshot);
  return Found;
}

ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand) {
  // Unquoted, "C:\Program Files\App\app.exe" would run C:\Program.exe if one were planted.
  if (NamesExistingFile(CommandLine)) CommandLine = '"' + CommandLine + '"';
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
