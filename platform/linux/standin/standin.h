// What the stand-in's files share beyond the Windows calls, with each other and with its tests.
#pragma once

#ifdef WATCHDOG_IN_LINUX_SERVICES
#error "The Linux services stand below the stand-in: they include none of its headers."
#endif

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/standin/kernel32.h"

// The handles this process holds, counted as Windows counts them.
extern "C" HANDLE WINAPI GetCurrentProcess();
extern "C" BOOL WINAPI GetProcessHandleCount(HANDLE hProcess, DWORD* pdwHandleCount);

// Makes GetModuleHandleA("kernel32.dll") fail, as on a system without tool help.
void StandInHideKernel32(bool Hidden);

// The Windows C runtime's split of a command line, as CreateProcessA uses it.
std::vector<std::string> SplitCommandLine(const char* CommandLine);

// The command line GetCommandLineA builds from these arguments.
std::string JoinCommandLine(const std::vector<std::string>& Arguments);

// The ANSI code page a locale codeset stands for: 932, 936, 949, 950, or 0 for single-byte.
UINT CodePageOfCodeset(std::string_view Codeset);
