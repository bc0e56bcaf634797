// Text routines: the command-line rules, file-name parts and ASCII-case comparison.
// Texts are bytes in the ANSI code page. Code page CP_ACP steps as CharNextA does; any other
// is stepped as that code page, so double-byte text can be handled on any system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

// The arguments after the program's own invocation, up to the first that comes out empty.
std::vector<std::string> CommandLineArguments(const char* CommandLine, UINT CodePage = CP_ACP);

// Where CreateProcessA ends a leading part of a command line: a space or a tab.
bool IsBlank(char C);

// The part of Text after its last "\" or ":" that starts a character; a view into Text.
std::string_view FileNamePart(std::string_view Text, UINT CodePage = CP_ACP);

// Equal length, and equal bytes once a-z are folded to A-Z where they start a character; no
// other byte is folded, the second byte of a double-byte character included.
bool SameTextAscii(std::string_view A, std::string_view B, UINT CodePage = CP_ACP);
