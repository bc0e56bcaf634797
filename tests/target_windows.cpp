// The program the tests keep running on Windows. Each start appends one line to
// "<own path>.log": pid, no descriptor list, its working directory, %TARGET_MARK% and its
// arguments, tab-separated. It then runs until ended from outside, or with "<own path>.quick" present
// it ends at once.
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char Self[MAX_PATH * 4];
  const DWORD Length = GetModuleFileNameA(nullptr, Self, sizeof Self);
  if (Length == 0 || Length >= sizeof Self) return 2;
  char Cwd[MAX_PATH * 4] = "";
  GetCurrentDirectoryA(sizeof Cwd, Cwd);
  const char* Mark = std::getenv("TARGET_MARK");
  std::string Line = std::to_string(GetCurrentProcessId()) + "\t\t" + Cwd + '\t' + (Mark ? Mark : "");
  for (int I = 1; I < argc; ++I) Line += std::string("\t") + argv[I];
  Line += '\n';
  const std::string Own(Self, Length);
  const HANDLE Log = CreateFileA((Own + ".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Log == INVALID_HANDLE_VALUE) return 2;
  DWORD Written = 0;
  const BOOL Logged = WriteFile(Log, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr);
  CloseHandle(Log);
  if (!Logged || Written != Line.size()) return 2;
  if (GetFileAttributesA((Own + ".quick").c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  Sleep(INFINITE);
}
