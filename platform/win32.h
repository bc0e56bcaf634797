// The one place that picks the platform: the real Windows headers, or our Linux stand-in.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <string>

// Windows lists a process by its executable's file name alone, which the search takes from the
// path as written: there is no other path to look for. The Linux stand-in has one.
inline std::string ListedPathOfProgram(const std::string&) { return {}; }
#else
#include "platform/linux/kernel32.h"
#endif
