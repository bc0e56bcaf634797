#include "app/uSupervision.h"

#include <cstdio>
#include <exception>

#include "process/uProcess.h"
#include "text/uText.h"

namespace {

ProcessHandle OpenForWaiting(ProcessId Id) {
  // A wait on our own process would never end: treat it as a process we may not open.
  if (Id == GetCurrentProcessId()) return nullptr;
  return OpenProcess(SYNCHRONIZE, FALSE, Id);
}

[[noreturn]] void Supervise(const std::string& TargetPath, const std::string& TargetName) {
  for (;;) SuperviseOnce(TargetPath, TargetName);
}

}  // namespace

void SuperviseOnce(const std::string& TargetPath, const std::string& TargetName) {
  // A path ending in "\" or ":" names no program, so nothing listed can be a copy of it;
  // on Linux an unrelated path may end so, and must not be adopted.
  const ProcessId Running = TargetName.empty() ? 0 : FindProcessByExeName(TargetName);
  const ProcessHandle Process =
      Running != 0 ? OpenForWaiting(Running) : StartProcess(TargetPath, SW_SHOWNORMAL);
  if (Process == nullptr) {
    Sleep(RetryDelay);
    return;
  }
  WaitForSingleObject(Process, INFINITE);
  CloseHandle(Process);
}

int RunWatchdog() {
  try {
    const std::vector<std::string> Arguments = CommandLineArguments(GetCommandLineA());
    if (Arguments.empty()) return 0;
    const std::string TargetPath = Arguments.front();
    const std::string TargetName(FileNamePart(TargetPath));
    Supervise(TargetPath, TargetName);
  } catch (const std::exception& Fault) {
    std::fputs(Fault.what(), stderr);
    std::fputc('\n', stderr);
  } catch (...) {
    std::fputs("unknown fault\n", stderr);
  }
  return 1;
}
