// The program the tests keep running on Windows. Each start appends one line to
// "<own path>.log": pid, its start-up report, its working directory, %TARGET_MARK% and its
// arguments, tab-separated. The report reads "flags=F show=S priority=P errormode=E
// console=PIDS": its start-up record's dwFlags and wShowWindow, its priority class and the error
// mode it inherited (hexadecimal), and the processes attached to its console. It first signals each event whose handle
// value is listed in %TARGET_SIGNAL%, so that a test sees which of its handles reached it. It then runs until ended
// from outside, or with "<own path>.quick" present it ends at once, or with
// "<own path>.crash" present it crashes, an exception nothing handles.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string Report() {
  STARTUPINFOA Startup;
  GetStartupInfoA(&Startup);
  DWORD Attached[64];
  const DWORD Count = GetConsoleProcessList(Attached, 64);
  // Read as XP can, by setting it.
  const UINT Mode = SetErrorMode(0);
  SetErrorMode(Mode);
  char Text[128];
  std::snprintf(Text, sizeof Text, "flags=%lx show=%u priority=%lx errormode=%x console=", Startup.dwFlags,
                Startup.wShowWindow, GetPriorityClass(GetCurrentProcess()), Mode);
  std::string Line = Text;
  for (DWORD I = 0; I < Count && I < 64; ++I) {
    if (I > 0) Line += ',';
    Line += std::to_string(Attached[I]);
  }
  return Line;
}

void SignalListedEvents() {
  const char* Listed = std::getenv("TARGET_SIGNAL");
  std::istringstream Values(Listed ? Listed : "");
  for (unsigned long long Value; Values >> std::hex >> Value;) SetEvent(reinterpret_cast<HANDLE>(Value));
}

}  // namespace

int main(int argc, char** argv) {
  SignalListedEvents();
  // Its own path in wide characters: it may be one the ANSI code page cannot hold.
  wchar_t Self[MAX_PATH * 4];
  const DWORD Length = GetModuleFileNameW(nullptr, Self, MAX_PATH * 4);
  if (Length == 0 || Length >= MAX_PATH * 4) return 2;
  char Cwd[MAX_PATH * 4] = "";
  GetCurrentDirectoryA(sizeof Cwd, Cwd);
  const char* Mark = std::getenv("TARGET_MARK");
  std::string Line = std::to_string(GetCurrentProcessId()) + '\t' + Report() + '\t' + Cwd + '\t' + (Mark ? Mark : "");
  for (int I = 1; I < argc; ++I) Line += std::string("\t") + argv[I];
  Line += '\n';
  const std::wstring Own(Self, Length);
  const HANDLE Log = CreateFileW((Own + L".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Log == INVALID_HANDLE_VALUE) return 2;
  DWORD Written = 0;
  const BOOL Logged = WriteFile(Log, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr);
  CloseHandle(Log);
  if (!Logged || Written != Line.size()) return 2;
  if (GetFileAttributesW((Own + L".quick").c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  if (GetFileAttributesW((Own + L".crash").c_str()) != INVALID_FILE_ATTRIBUTES)
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  Sleep(INFINITE);
}
