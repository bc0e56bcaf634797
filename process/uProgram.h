// Which file is the program: the one decision the launch and the search share, so that what is
// started is what is looked for. Each platform's rules are in its folder here (windows/,
// linux/), and CMake links the one an executable runs on; the cycle's tests run Windows' rules
// over their double on either platform.
#pragma once

#include <string>
#include <string_view>

// The file that a launch of Part, a leading part of a command line, would start, as text to
// start it by; "" where Part names none.
std::string ProgramFile(std::string_view Part);

// The name by which a listing shows a process started from File; File need not exist.
std::string ListedName(const std::string& File);

// Whether Listed, the executable text of a listing's entry, names the program Name is the
// listed name of.
bool IsListedAs(std::string_view Listed, std::string_view Name);
