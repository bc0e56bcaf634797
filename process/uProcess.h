// Finding a running process by its executable's file name, and starting a command line.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

using ProcessId = DWORD;        // 0: none
using ProcessHandle = HANDLE;   // 0: none; its holder releases it with CloseHandle

// The first listed process whose executable's file-name part, or whole executable text,
// equals Name by SameTextAscii (a listed Linux path, holding "/", by its whole only); 0 when
// none does, Name is empty or the listing is unavailable.
ProcessId FindProcessByExeName(std::string_view Name);

// Whether a fresh listing still shows the process Id as one that Name matches. Once Id is
// open, that proves the handle is the target's: Windows gives no id away while a handle to its
// process is open, and lists no process that has ended.
bool IsListedAs(ProcessId Id, std::string_view Name);

// Starts CommandLine at normal priority, inheriting our handles, environment and directory.
// The longest leading part of CommandLine that names an existing file, ending before a blank
// or at its end, is started as that file, with the rest as its arguments.
ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand);
