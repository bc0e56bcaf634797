#include "tests/unit/platform_double.h"

#include "app/uSupervision.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string_view>

// A throw while it is made, before main, ends the test program: nothing to catch it for.
FakeWorld Fake;  // NOLINT(cert-err58-cpp)

struct ModuleTag {};

namespace {

ModuleTag Kernel32;

struct Listing {
  std::vector<FakeProcess> Processes;
  std::size_t Next = 0;
};

// Each handle by what it is: "list2" the second listing, "proc77" process 77 opened, "new1" and
// "thread1" the first process created and its thread. So a call added to a cycle changes the
// lines of its own handles only.
std::map<HANDLE, std::string> Names;

std::string Name(HANDLE Handle) {
  const auto Named = Names.find(Handle);
  return Named != Names.end() ? Named->second : "unknown";
}

// A value the program takes from a constant is logged by the constant's name, so that a test
// reads as the code does and a changed constant changes no test.
std::string Named(DWORD Value, DWORD Constant, const char* Name) {
  return Value == Constant ? Name : std::to_string(Value);
}

// The rights each handle was opened with, which Windows checks at each call on it; a handle
// to a process we created has every right.
std::map<HANDLE, DWORD> Rights;
constexpr DWORD EveryRight = ~DWORD{0};

HANDLE NewHandle(const std::string& Named, DWORD Access = EveryRight) {
  ++Fake.OpenHandles;
  const auto Handle = reinterpret_cast<HANDLE>(Fake.NextHandle++);
  Names[Handle] = Named;
  Rights[Handle] = Access;
  return Handle;
}

// The listings open now, by handle.
std::map<HANDLE, Listing> OpenListings;

BOOL Fill(HANDLE Snapshot, PROCESSENTRY32* Entry, bool First) {
  const auto Walk = OpenListings.find(Snapshot);
  if (Walk == OpenListings.end() || Entry->dwSize != sizeof *Entry) return FALSE;
  if (First) Walk->second.Next = 0;
  if (Walk->second.Next >= Walk->second.Processes.size()) return FALSE;
  const FakeProcess& Process = Walk->second.Processes[Walk->second.Next++];
  Entry->th32ProcessID = Process.Id;
  std::memset(Entry->szExeFile, 0, sizeof Entry->szExeFile);
  std::memcpy(Entry->szExeFile, Process.ExeFile.data(), std::min(Process.ExeFile.size(), sizeof Entry->szExeFile));
  return TRUE;
}

// "C:\\a\\..\\b\\.\\c.exe ." as Windows reads it: "C:\\b\\c.exe".
std::string AsWindowsFoldsIt(std::string_view Path) {
  std::vector<std::string_view> Parts;
  for (std::size_t At = 0;;) {
    const std::size_t End = Path.find_first_of("\\/", At);
    const std::string_view Part = Path.substr(At, End == std::string_view::npos ? End : End - At);
    if (Part == "..") {
      if (Parts.size() > 1) Parts.pop_back();
    } else if (Part != ".") {
      Parts.push_back(Part);
    }
    if (End == std::string_view::npos) break;
    At = End + 1;
  }
  std::string Folded;
  for (const std::string_view Part : Parts) Folded.append(Folded.empty() ? "" : "\\").append(Part);
  while (!Folded.empty() && (Folded.back() == '.' || Folded.back() == ' ')) Folded.pop_back();
  return Folded;
}

[[noreturn]] void EndTheScript() {
  if (Fake.EndsInAFault) throw std::bad_alloc();
  throw ScriptEnded{};
}

}  // namespace

std::string HandleName(HANDLE Handle) { return Name(Handle); }

extern "C" {

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD, DWORD) {
  if (Fake.ListingsBeforeEnd-- == 0) EndTheScript();
  if (Fake.RefusedListings.contains(++Fake.ListingsTaken)) {
    Fake.Calls.push_back("listing refused");
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE Snapshot = NewHandle("list" + std::to_string(Fake.ListingsTaken));
  Listing& Walk = OpenListings[Snapshot];
  if (!Fake.Listings.empty()) {
    Walk.Processes = std::move(Fake.Listings.front());
    Fake.Listings.pop_front();
  }
  Fake.Calls.push_back("listing " + Name(Snapshot));
  return Snapshot;
}

BOOL WINAPI Process32First(HANDLE Snapshot, PROCESSENTRY32* Entry) { return Fill(Snapshot, Entry, true); }
BOOL WINAPI Process32Next(HANDLE Snapshot, PROCESSENTRY32* Entry) { return Fill(Snapshot, Entry, false); }

HANDLE WINAPI OpenProcess(DWORD Access, BOOL Inherit, DWORD Id) {
  Fake.Calls.push_back("open " + std::to_string(Id) + ' ' + Named(Access, SYNCHRONIZE, "SYNCHRONIZE") + ' ' +
                       std::to_string(Inherit));
  return Fake.OpenSucceeds ? NewHandle("proc" + std::to_string(Id), Access) : nullptr;
}

BOOL WINAPI CreateProcessA(LPCSTR ApplicationName, LPSTR CommandLine, void* ProcessAttributes, void* ThreadAttributes,
                           BOOL InheritHandles, DWORD CreationFlags, void* Environment, LPCSTR CurrentDirectory,
                           STARTUPINFOA* Startup, PROCESS_INFORMATION* Created) {
  const auto* Bytes = reinterpret_cast<const unsigned char*>(Startup);
  Fake.Creates.push_back({ApplicationName != nullptr,
                          CommandLine ? CommandLine : "(none)",
                          ProcessAttributes != nullptr,
                          ThreadAttributes != nullptr,
                          InheritHandles,
                          CreationFlags,
                          Environment != nullptr,
                          CurrentDirectory != nullptr,
                          {Bytes, Bytes + sizeof *Startup}});
  Fake.Calls.push_back("create " + Fake.Creates.back().CommandLine);
  if (!Fake.StartSucceeds) return FALSE;
  const std::string Ordinal = std::to_string(Fake.Creates.size());
  Created->hProcess = NewHandle("new" + Ordinal);
  Created->hThread = NewHandle("thread" + Ordinal);
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  Fake.Calls.push_back("wait " + Name(Handle) + ' ' + Named(Milliseconds, INFINITE, "INFINITE"));
  if ((Rights[Handle] & SYNCHRONIZE) == 0) {
    Fake.Calls.back() += " refused: no SYNCHRONIZE";
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE Handle) {
  Fake.Calls.push_back("close " + Name(Handle));
  OpenListings.erase(Handle);
  --Fake.OpenHandles;
  return TRUE;
}

void WINAPI Sleep(DWORD Milliseconds) {
  if (Fake.SleepsBeforeEnd-- == 0) EndTheScript();
  Fake.Calls.push_back("sleep " + Named(Milliseconds, RetryDelay, "RetryDelay"));
}

DWORD WINAPI GetCurrentProcessId() { return Fake.OwnId; }

int WINAPI GetSystemMetrics(int Index) {
  if (Index != SM_SHUTTINGDOWN || Fake.SessionEnding.empty()) return 0;
  const int Answer = Fake.SessionEnding.front();
  Fake.SessionEnding.pop_front();
  if (Answer != 0) Fake.Calls.push_back("session ending");
  return Answer;
}

// SetErrorMode(0), the one way XP has to read the mode, is not logged.
UINT WINAPI SetErrorMode(UINT Mode) {
  if (Mode != 0) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "errormode 0x%x", Mode);
    Fake.Calls.push_back(Text);
  }
  const UINT Before = Fake.ErrorMode;
  Fake.ErrorMode = Mode;
  return Before;
}

DWORD WINAPI GetFileAttributesA(LPCSTR Path) {
  ++Fake.FileLookups;
  return Fake.Files.contains(AsWindowsFoldsIt(Path)) ? FILE_ATTRIBUTE_NORMAL : INVALID_FILE_ATTRIBUTES;
}

LPSTR WINAPI GetCommandLineA() {
  if (Fake.CommandLineFault) throw std::bad_alloc();
  return Fake.CommandLine.data();
}

LPCWSTR WINAPI GetCommandLineW() {
  if (Fake.WideCommandLine.empty())
    for (const char C : Fake.CommandLine) Fake.WideCommandLine += static_cast<char16_t>(static_cast<unsigned char>(C));
  return Fake.WideCommandLine.c_str();
}

// A code page of the first 256 characters; to a size of -1 only.
int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR Wide, int, LPSTR Bytes, int Capacity, LPCSTR DefaultChar, BOOL*) {
  const std::u16string_view Text(Wide);
  const auto Size = static_cast<int>(Text.size() + 1);  // with the terminating zero
  if (Capacity == 0) return Size;
  if (Capacity < Size) return 0;
  for (std::size_t I = 0; I < Text.size(); ++I) Bytes[I] = Text[I] <= 0xFF ? static_cast<char>(Text[I]) : *DefaultChar;
  Bytes[Text.size()] = 0;
  return Size;
}

// Single-byte text only.
LPSTR WINAPI CharNextExA(WORD, LPCSTR Current, DWORD) { return const_cast<LPSTR>(*Current ? Current + 1 : Current); }
LPSTR WINAPI CharNextA(LPCSTR Current) { return CharNextExA(CP_ACP, Current, 0); }

HMODULE WINAPI GetModuleHandleA(LPCSTR Module) {
  return Module != nullptr && std::strcmp(Module, "kernel32.dll") == 0 ? &Kernel32 : nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE Module, LPCSTR Name) {
  if (Module != &Kernel32) return nullptr;
  if (std::strcmp(Name, "CreateToolhelp32Snapshot") == 0) return AsFarProc(&CreateToolhelp32Snapshot);
  if (std::strcmp(Name, "Process32First") == 0) return AsFarProc(&Process32First);
  if (std::strcmp(Name, "Process32Next") == 0) return AsFarProc(&Process32Next);
  return nullptr;
}
}
