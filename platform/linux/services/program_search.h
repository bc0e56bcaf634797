// Linux service: where a program named on a command line is found, as execvp would find it. The
// stand-in's CreateProcessA starts by it, and Linux's rules of which file is the program
// (process/linux/uProgram.cpp) name it.
#pragma once

#include <string>

// The file to start for Name: Name itself where it holds a "/", else the first executable file
// of that name in the folders of PATH (the system's default path where PATH is unset). An empty
// entry of PATH names no folder here, never the current one: a root watchdog started in /tmp
// must not start what anyone planted there. Empty when no folder has it.
std::string FindProgram(const std::string& Name);

// What execvp would run: an executable file, to our effective ids.
bool IsExecutableFile(const std::string& Path);
