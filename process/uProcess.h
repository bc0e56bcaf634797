// Finding a running process by its executable's file name, and starting a command line.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

using ProcessId = DWORD;       // 0: none
using ProcessHandle = HANDLE;  // 0: none; its holder releases it with CloseHandle

// The first listed process whose executable text IsListedAs Name (uProgram.h); a listed text
// that fills its field was cut and matches nothing. 0 when none matches, Name is empty or the
// listing is unavailable.
ProcessId FindProcessByExeName(std::string_view Name);

// The key to search for TargetPath now: the ListedName of the file a launch of TargetPath
// would start, the very file StartProcess starts; "" where arguments follow that file, which
// no listing shows, so that nothing is adopted and the program is started at once; the
// ListedName of TargetPath itself where it names no file. Asked anew for each search, since
// the file may appear, move or be replaced at any time.
std::string CurrentSearchKey(const std::string& TargetPath);

// Whether a fresh listing no longer shows the process Id as one that Name matches: Id is
// missing or listed as another program. False when no listing can be had, which proves
// nothing. Once Id is open, a listing that still shows it proves the handle is the target's:
// Windows gives no id away while a handle to its process is open, and lists no process that
// has ended.
bool IsNoLongerListedAs(ProcessId Id, std::string_view Name);

// Starts CommandLine at normal priority, inheriting our handles, environment and directory.
// Leading blanks are dropped; the ProgramFile of the longest leading part of the rest that
// names one, ending before a blank or at its end, is started quoted, with the rest as its
// arguments.
ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand);
