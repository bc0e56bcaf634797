// Where the Linux program finds the program it is given, as execvp would, and by which path the
// process listing names it once it runs. Windows has its own rules for both; the stand-in's
// CreateProcessA and GetFileAttributesA follow these instead.
#pragma once

#include <string>

// The file to start for Name: Name itself where it holds a "/", else the first executable file
// of that name in the folders of PATH (the system's default path where PATH is unset). An empty
// entry of PATH names no folder here, never the current one: a root watchdog started in /tmp
// must not start what anyone planted there. Empty when no folder has it.
std::string FindProgram(const std::string& Name);

// What execvp would run: an executable file, to our effective ids.
bool IsExecutableFile(const std::string& Path);
