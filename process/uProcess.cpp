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

bool Matches(const PROCESSENTRY32& Entry, std::string_view Key) {
  const std::size_t Length = strnlen(Entry.szExeFile, sizeof Entry.szExeFile);
  // A text that fills the field without a zero was cut: it names no program, whatever it
  // begins with.
  if (Length == sizeof Entry.szExeFile) return false;
  const std::string_view Text(Entry.szExeFile, Length);
  // Windows lists no text holding "/". Where the key or the text holds one, it is a Linux path:
  // only the same path names the same program, byte for byte, since Linux paths are
  // case-sensitive and ":" and "\" are ordinary characters of a folder's name there.
  if (Key.find('/') != std::string_view::npos || Text.find('/') != std::string_view::npos) return Text == Key;
  return SameTextAscii(FileNamePart(Text), Key) || SameTextAscii(Text, Key);
}

bool IsFile(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Windows folds "." and ".." folders out of a path's text: where one follows the first blank,
// the part names another file than its text reads ("app.exe --dir x\..\..\p.exe").
bool FoldsAFolderAfterABlank(std::string_view Part) {
  const std::size_t Blank = Part.find_first_of(" \t");
  if (Blank == std::string_view::npos) return false;
  for (std::string_view Rest = Part.substr(Blank + 1);;) {
    const std::size_t End = Rest.find_first_of("\\/");
    const std::string_view Folder = Rest.substr(0, End);
    if (Folder == "." || Folder == "..") return true;
    if (End == std::string_view::npos) return false;
    Rest.remove_prefix(End + 1);
  }
}

// The file CreateProcessA would start for Part, the leading part of a command line, or ""
// where Part names none: Part itself, or Part with ".exe" where its name has no extension.
// Windows drops trailing dots and blanks from a path's last part ("app.exe ." names app.exe),
// so a part ending so names no program; nor does one too long for a path. A part that starts
// with "/" is a Linux path, as the search key takes it: Linux folds nothing and adds no
// extension, so it names the file its text names ("/srv/my app/./prog"), or none.
std::string ProgramFile(std::string_view Part) {
  if (Part.empty() || Part.size() >= MAX_PATH) return {};
  std::string File(Part);
  if (Part.starts_with('/')) return IsFile(File) ? File : std::string();
  if (Part.back() == '.' || IsBlank(Part.back()) || FoldsAFolderAfterABlank(Part)) return {};
  if (IsFile(File)) return File;
  if (FileNamePart(File).find('.') == std::string_view::npos && IsFile(File += ".exe")) return File;
  return {};
}

// Unquoted, "C:\Program Files\App\app.exe -x" runs C:\Program.exe if one is planted: Windows
// tries each part ending before a blank, shortest first. So the file that the longest such part
// names is quoted, and the rest follows as its arguments; a text in which none does is left as
// it is. Leading blanks go first: Windows starts nothing from a text that begins with one.
std::string QuotingTheProgram(std::string_view CommandLine) {
  while (!CommandLine.empty() && IsBlank(CommandLine.front())) CommandLine.remove_prefix(1);
  for (std::size_t End = CommandLine.size(); End > 0;) {
    if (const std::string File = ProgramFile(CommandLine.substr(0, End)); !File.empty())
      return '"' + File + '"' + std::string(CommandLine.substr(End));
    const std::size_t Blank = CommandLine.find_last_of(" \t", End - 1);
    End = Blank == std::string_view::npos ? 0 : Blank;
  }
  return std::string(CommandLine);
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
  if (std::string Listed = ListedPathOfProgram(TargetPath); !Listed.empty()) return Listed;
  return std::string(SearchKey(TargetPath));
}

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
