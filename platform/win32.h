// The one place that picks the platform: the real Windows headers, or our Linux stand-in.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include "platform/linux/standin/kernel32.h"
#endif
