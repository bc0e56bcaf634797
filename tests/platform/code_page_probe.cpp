// Tells which code page the stand-in took from its environment: its exit status is the length
// of the first character of its argument as CharNextA steps it.
#include "platform/linux/standin/kernel32.h"

int main(int argc, char** argv) { return argc < 2 ? 0 : static_cast<int>(CharNextA(argv[1]) - argv[1]); }
