// The one place that picks the platform: the real Windows headers, or our Linux stand-in.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include "platform/linux/standin/kernel32.h"
// Asked only by Windows' rules of which file is the program, which on Linux run over the tests'
// platform double alone: the Linux program asks no file's attributes, and the stand-in has none.
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
#endif
