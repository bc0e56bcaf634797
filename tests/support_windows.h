// Real processes for tests on Windows: spawning and cleanup through a job object.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support.h"

using SystemPid = DWORD;

// The programs built beside the test executable.
std::string BesideUs(const std::string& Name);

std::string Quoted(const std::string& Path);

// Text in the ANSI code page and back; only for text that the code page holds.
std::string Ansi(const std::wstring& Text);
std::wstring Wide(const std::string& Text);

// Every process a test starts, and all they start, belong to one job that is ended on every
// path out of the test.
class ProcessGuard {
 public:
  ProcessGuard();
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  // Starts CommandLine with stdout and stderr to Output (a file, or "CONOUT$": our console), in
  // Directory when one is given; the handle stays the guard's.
  HANDLE Spawn(const std::string& CommandLine, const std::string& Output = "NUL", const std::string& Directory = "");
  // The same with a command line of wide characters, as a user may type one.
  HANDLE Spawn(const std::wstring& CommandLine, const std::string& Output = "NUL", const std::string& Directory = "");
  // Starts Argv, each part quoted; its id.
  DWORD Start(const std::vector<std::string>& Argv, const std::string& Output = "NUL",
              const std::string& Directory = "");
  // Its exit code once it has ended; -1 while it runs.
  long ExitStatus(DWORD Pid) const;
  // Ends with the rest a running process that something else started. It joins the job, so
  // that ending it can't hit another process given its identifier meanwhile, and no handle to
  // it stays open to change the count a test reads.
  void Watch(DWORD Pid);
  void EndAll();

 private:
  HANDLE Job;
  bool InJob = true;  // everything started is in Job: where not, EndAll ends it by parent ids
  std::vector<HANDLE> Processes;
};

// For one test, a console of the test's own, so that what reaches it can be told apart; the
// console it ran in (the kit's window) is attached again after. Where there was none, a new
// one stays: the programs later tests start would each be given one, which Wine without a
// display cannot make.
struct ConsoleOfOurOwn {
  ConsoleOfOurOwn() : Made((FreeConsole(), AllocConsole() != FALSE)) {}
  ~ConsoleOfOurOwn() {
    SetConsoleCtrlHandler(nullptr, FALSE);
    FreeConsole();
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  }
  ConsoleOfOurOwn(const ConsoleOfOurOwn&) = delete;
  ConsoleOfOurOwn& operator=(const ConsoleOfOurOwn&) = delete;
  const bool Made;
};

// The exit code once Process has ended; STILL_ACTIVE while it runs.
DWORD ExitCode(HANDLE Process);
// The handles the process Pid holds, from the system's table of all handles: Wine keeps that
// one truthfully, while its GetProcessHandleCount always says 0.
std::size_t HandleCount(DWORD Pid);

// How often the threads of the process Pid have been switched in, from the system's process
// information (XP on); 0 where this Windows counts none (Wine).
unsigned long long ContextSwitches(DWORD Pid);

// A process handle that Owner holds: whose process, and with what access.
struct HeldProcess {
  DWORD Pid;
  ACCESS_MASK Access;
  bool operator==(const HeldProcess&) const = default;
};
// "process 872 opened for SYNCHRONIZE | PROCESS_QUERY_INFORMATION": access rights by name.
void PrintTo(const HeldProcess& Held, std::ostream* Out);
// Owner must have been opened with PROCESS_DUP_HANDLE (as ProcessGuard's processes are).
std::vector<HeldProcess> ProcessesHeldBy(HANDLE Owner);
