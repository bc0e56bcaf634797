// Real processes for tests on Windows: spawning and cleanup through a job object.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process_guard.h"
#include "tests/support/support.h"

// The programs built beside the test executable.
std::string BesideUs(const std::string& Name);

std::string Quoted(const std::string& Path);

// Text in the ANSI code page and back; only for text that the code page holds.
std::string Ansi(const std::wstring& Text);
std::wstring Wide(const std::string& Text);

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
