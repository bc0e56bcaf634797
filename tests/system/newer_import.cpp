// The watchdog with one call that Windows XP lacks: the executable check must reject it.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

#include "app/uSupervision.h"

int main() { return GetTickCount64() == 0 ? 2 : RunWatchdog(); }
