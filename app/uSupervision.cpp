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

// The command line as the user wrote it, in ANSI text without look-alikes: each character the
// code page cannot hold comes out as Substitute. A code page that takes no default character
// (UTF-8) holds every character: there the ANSI command line is exact.
std::string CommandLineSubstituting(char Substitute) {
  const LPCWSTR Wide = GetCommandLineW();
  const char Default[] = {Substitute, 0};
  const int Size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, -1, nullptr, 0, Default, nullptr);
  if (Size <= 0) return GetCommandLineA();
  std::string Text(static_cast<std::size_t>(Size), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, -1, Text.data(), Size, Default, nullptr) <= 0)
    return GetCommandLineA();
  return Text;
}

// Whether TargetPath, read from the ANSI command line, is exactly what the user wrote. Where
// the code page cannot hold a character, Windows puts "?" or a look-alike in its place, and
// the text may name another program; it names the same one only where two conversions with
// different substitutes agree with it.
bool WrittenExactly(const std::string& TargetPath) {
  for (const char Substitute : {'?', '*'}) {
    const std::vector<std::string> Arguments = CommandLineArguments(CommandLineSubstituting(Substitute).c_str());
    if (Arguments.empty() || Arguments.front() != TargetPath) return false;
  }
  return true;
}

// Windows holds a program that crashes open in its error-reporting dialog until someone clicks
// it, and the wait on it would not end: the program inherits our error mode, and with this flag
// added to it a crash ends the program at once, to be started again. Read as XP can, by
// setting it.
void LetCrashesEnd() { SetErrorMode(SetErrorMode(0) | SEM_NOGPFAULTERRORBOX); }

// While Windows ends the session (a sign-out, a shutdown) nothing is started into it: a program
// started as the session goes down holds the ending back, or is cut off half-way through its
// own start. The cycle pauses as after a refused start, and where the ending is cancelled,
// starts the program after the pause.
ProcessHandle StartUnlessTheSessionEnds(const std::string& TargetPath) {
  if (GetSystemMetrics(SM_SHUTTINGDOWN) != 0) return nullptr;
  return StartProcess(TargetPath, SW_SHOWNORMAL);
}

// A path the command line could not carry names no program we may start or adopt: like a
// missing file, it is retried after every pause, and never changes.
[[noreturn]] void Supervise(const std::string& TargetPath) {
  LetCrashesEnd();
  const bool Exact = WrittenExactly(TargetPath);
  for (;;) {
    if (Exact)
      SuperviseOnce(TargetPath, CurrentSearchKey(TargetPath));
    else
      Sleep(RetryDelay);
  }
}

}  // namespace

void SuperviseOnce(const std::string& TargetPath, const std::string& TargetName) {
  const ProcessId Running = FindProcessByExeName(TargetName);
  const ProcessHandle Process = Running != 0 ? OpenForWaiting(Running) : StartUnlessTheSessionEnds(TargetPath);
  if (Process == nullptr) {
    Sleep(RetryDelay);
    return;
  }
  // The listed copy may have ended before the open, and its id gone to another program: a
  // listing taken since that no longer shows the target under that id means the handle is not
  // the target's, and the next search follows at once. A refused listing proves nothing: the
  // process the search listed is waited on, so that no path of the cycle repeats without a
  // wait or a pause.
  if (Running != 0 && IsNoLongerListedAs(Running, TargetName)) {
    CloseHandle(Process);
    return;
  }
  WaitForSingleObject(Process, INFINITE);
  CloseHandle(Process);
}

int RunWatchdog() {
  try {
    const std::vector<std::string> Arguments = CommandLineArguments(GetCommandLineA());
    if (Arguments.empty()) return 0;
    Supervise(Arguments.front());
  } catch (const std::exception& Fault) {
    std::fputs(Fault.what(), stderr);
    std::fputc('\n', stderr);
  } catch (...) {
    std::fputs("unknown fault\n", stderr);
  }
  return 1;
}
