// Finding a running process by its executable's file name, and starting a command line.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

using ProcessId = DWORD;        // 0: none
using ProcessHandle = HANDLE;   // 0: none; its holder releases it with CloseHandle

// The first listed process whose executable's file-name part, or whole executable text,
// equals Name by SameTextAscii; 0 when none does, Name is empty or the listing is
// unavailable.
ProcessId FindProcessByExeName(std::string_view Name);

// Starts CommandLine at normal priority, inheriting our handles, environment and directory.
// A command line that names an existing file as a whole is started as that file.
ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand);
