// What a call through the stand-in could leak: apart from the rest of the support, so that only
// the suites that run the stand-in in their own process link it.
#include <unistd.h>

#include "platform/linux/standin/standin.h"
#include "tests/support/processes.h"

std::map<std::string, std::size_t> OwnHoldings() {
  DWORD Handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &Handles);
  return {{"handles", Handles}, {"descriptors", OpenDescriptorCount()}, {"children", ChildrenOf(getpid()).size()}};
}
