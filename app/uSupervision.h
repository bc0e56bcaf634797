// The supervision cycle: adopt a running copy of the target or start one, wait for its end.
#pragma once

#include <string>

#include "platform/win32.h"

inline constexpr DWORD RetryDelay = 10000;

// One search and one wait, or one pause when no process could be opened or started.
void SuperviseOnce(const std::string& TargetPath, const std::string& TargetName);

// The whole run, from GetCommandLineA: 0 without an argument; otherwise it never returns,
// unless a fault escapes into the runtime, which is reported on stderr and gives 1.
int RunWatchdog();
