// Linux service of the listing: the kernel's threads (kernel_threads.h).
#include "platform/linux/services/listing/kernel_threads.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/services/descriptor.h"
#include "platform/linux/services/listing/proc_entries.h"

std::vector<std::uint32_t> KernelThreads(int Proc, char* Buffer, std::size_t Size) {
  std::vector<std::uint32_t> Threads;
  Stat Parent;
  if (!ReadStat(Proc, "2/stat", Buffer, Size, Parent) || Parent.Name != "(kthreadd)") return Threads;
  Descriptor Children(openat(Proc, "2/task/2/children", O_RDONLY | O_CLOEXEC));
  if (Children.Fd < 0) return Threads;
  std::string Text;
  for (ssize_t Read; (Read = read(Children.Fd, Buffer, Size)) > 0;) Text.append(Buffer, static_cast<std::size_t>(Read));
  for (const char* P = Text.c_str(); *P != 0;) {
    char* End;
    const unsigned long Id = std::strtoul(P, &End, 10);
    if (End == P) break;
    Threads.push_back(static_cast<std::uint32_t>(Id));
    P = End;
  }
  std::sort(Threads.begin(), Threads.end());
  return Threads;
}
