/*
 * Hands the whole run to RunWatchdog, whose result becomes the exit code.
 */
#include "app/uSupervision.h"

int main() { return RunWatchdog(); }
