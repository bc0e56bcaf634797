// What a test does with real processes, alike on Linux and on Windows: the one interface the
// behaviour suites are written over. Each platform's support file gives it, and a ProcessGuard
// whose Start and ExitStatus read the same on both.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "tests/support/support.h"
#ifdef _WIN32
#include "tests/support/support_windows.h"
#else
#include "tests/support/support_posix.h"
#endif

// The built watchdog, and the program the tests keep running.
std::string WatchdogProgram();
std::string TargetProgram();

// A program's file name as the platform gives one ("Stem.exe" on Windows), and one that no
// other test uses: on Windows the name alone is the search key.
std::string ProgramName(const std::string& Stem);
std::string UniqueProgramName(const std::string& Stem);

// What the program searches a listing for, given Path: its file name on Windows, where a listing
// holds names; the whole path on Linux, where it holds paths.
std::string SearchKey(const std::string& Path);

// Ends Process at once, as a crash would, and returns once it has ended.
void Kill(SystemPid Process);

// The processes Watchdog holds open, which it can wait on.
std::set<SystemPid> WaitedOnBy(SystemPid Watchdog);

// What this process holds that a call could leak, by kind: its handles, and on Linux its
// descriptors and its children, running or unreaped.
std::map<std::string, std::size_t> OwnHoldings();

// For a suite past its deadline (deadline.h): ends every process this one started and all
// they started, however far their start had got; then this process, with Code.
void EndAllWeStarted();
[[noreturn]] void EndThisProcess(int Code);
// Runs Routine on a thread of its own for as long as this process runs.
void RunBeside(void (*Routine)());

// Sets Name in our environment, which the programs we start inherit; removes it for nullptr.
void SetVariable(const std::string& Name, const char* Value);
