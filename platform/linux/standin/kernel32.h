// Linux stand-in for the kernel32/user32 calls, records and constants the watchdog uses.
// Each call keeps its Windows contract; where Linux cannot, a comment says what differs.
#pragma once

#ifdef WATCHDOG_IN_LINUX_SERVICES
#error "The Linux services stand below the stand-in: they include none of its headers."
#endif

#include <cstddef>
#include <cstdint>
#include <string>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using HMODULE = struct ModuleTag*;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPBYTE = BYTE*;
using FARPROC = std::intptr_t (*)();

#define WINAPI

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
// NOLINTNEXTLINE(performance-no-int-to-ptr): Windows defines it as the value -1 as a handle.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD TH32CS_SNAPPROCESS = 2;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD STARTF_USESHOWWINDOW = 1;
inline constexpr WORD SW_SHOWNORMAL = 1;
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x1;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x2;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr int SM_SHUTTINGDOWN = 0x2000;
// Windows' limit, which the listing's field keeps too; the Linux rules use PATH_MAX.
inline constexpr std::size_t MAX_PATH = 260;

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  char szExeFile[MAX_PATH];
};

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

extern "C" {

// Listing: a copy of every live process from /proc, by ascending id, taken when called.
// An entry's szExeFile is the full path of its executable ("(deleted)" stripped only where the
// file is gone), or "[name]" where that can't be read (other users' processes). The kernel's
// threads are not processes in Windows' sense: kthreadd alone stands for them, as "[kthreadd]". Zombies are not listed;
// a process whose main thread has ended while others run is no zombie, and is listed by its executable.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL WINAPI Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL WINAPI Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);

// A pidfd: waitable whether or not the process is our child. The access asked for is kept
// and checked as Windows does (a wait needs SYNCHRONIZE); inheritance is not honoured, a pidfd
// is always close-on-exec. Where pidfds are refused (a kernel before 5.3,
// valgrind, a sandbox's filter) it fails: only a process we started can then be waited for.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// The command line is split by the Windows C runtime's rules. A program named without a
// folder is looked up in PATH alone, as FindProgram does (Windows also looks in our own folder
// and the current one), and the file found is the file started. Only what
// the watchdog passes is honoured: no application name, inherited handles, the caller's
// environment and directory; flags and the start-up record are not read. Started by
// posix_spawn, or where a sandbox refuses the clone3 it is built on, by vfork. Beyond Windows, as
// an init (init.h): the program inherits none of the signals held for passing on, and the call
// may end the run instead (BeforeStart): a stop asked for since the last program ended leaves
// nothing to start, and the watchdog ends with that program's status.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, void* lpProcessAttributes,
                           void* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                           LPCSTR lpCurrentDirectory, STARTUPINFOA* lpStartupInfo,
                           PROCESS_INFORMATION* lpProcessInformation);

// Process handles only; a child of ours is reaped once it has ended, and one without a pidfd
// is waited for by its id. Beyond Windows (init.h): as pid 1 or a subreaper, every orphan that
// ends is reaped too; as an init, each signal held meanwhile is passed to the process, and the
// call may end the run (AfterEnd): where the process ended as a stop or a signal passed to it
// asked, the watchdog ends with its status.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI CloseHandle(HANDLE hObject);
// Beyond Windows (init.h): as an init, the call may end the run (Pause): a stop request ends
// the pause and the watchdog at once, with no program to tell.
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetCurrentProcessId();
// Kept and given back, with no other effect: Linux holds no crashed program in a dialog.
UINT WINAPI SetErrorMode(UINT uMode);

// Built from the arguments the program was started with (not from /proc, which may be
// missing), quoting those that are empty or hold separators; a double quote inside one is
// written as an empty quoted run, so that it never moves where an argument ends.
LPSTR WINAPI GetCommandLineA();
// The same text, each byte a character of its own (nothing is converted on Linux), except a
// double quote inside an argument: no command line can carry one, so here it is a character
// that no ANSI text holds, and the ANSI text is seen not to be what was given.
LPCWSTR WINAPI GetCommandLineW();
// Code unit to byte; a unit above 0xFF (none comes from GetCommandLineW) becomes the default
// character. Only CP_ACP, and a length of -1 (zero-terminated) or more.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// SM_SHUTTINGDOWN alone, and 0: a Linux machine has no session state the program could ask.
int WINAPI GetSystemMetrics(int nIndex);

// Double-byte only where the locale's codeset at start is Shift-JIS, GBK, UHC or Big5.
LPSTR WINAPI CharNextA(LPCSTR lpsz);
LPSTR WINAPI CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags);

// Only "kernel32.dll" is known, and from it only the three tool-help operations.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
}

// A routine of the stand-in as GetProcAddress hands it out.
template <typename Routine>
FARPROC AsFarProc(Routine* Address) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(Address));
}
