// Linux service of the listing: reading /proc's entries (proc_entries.h).
#include "platform/linux/services/listing/proc_entries.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/services/descriptor.h"

bool IsProcessId(const char* Name, std::uint32_t& Id) {
  if (*Name < '1' || *Name > '9') return false;
  std::uint64_t Value = 0;
  for (; *Name != 0; ++Name) {
    if (*Name < '0' || *Name > '9') return false;
    Value = Value * 10 + static_cast<unsigned>(*Name - '0');
    if (Value > UINT32_MAX) return false;
  }
  Id = static_cast<std::uint32_t>(Value);
  return true;
}

bool ReadStat(int Proc, const char* StatPath, char* Buffer, std::size_t Size, Stat& Out) {
  Descriptor File(openat(Proc, StatPath, O_RDONLY | O_CLOEXEC));
  if (File.Fd < 0) return false;
  const ssize_t Read = read(File.Fd, Buffer, Size - 1);
  if (Read <= 0) return false;
  Buffer[Read] = 0;
  const std::string_view Line(Buffer, static_cast<std::size_t>(Read));
  const auto Open = Line.find('(');
  const auto Close = Line.rfind(')');
  if (Open == std::string_view::npos || Close == std::string_view::npos || Close < Open || Close + 2 >= Line.size())
    return false;
  Out.Name = Line.substr(Open, Close - Open + 1);
  Out.State = Line[Close + 2];
  // The thread count is the 20th field, the 18th after the state.
  const char* Field = Buffer + Close + 2;
  for (int Skipped = 0; Skipped < 17 && Field != nullptr; ++Skipped) {
    Field = std::strchr(Field, ' ');
    if (Field != nullptr) ++Field;
  }
  Out.Threads = Field != nullptr ? std::strtol(Field, nullptr, 10) : 0;
  return true;
}

bool IdOf(int Dir, const char* Path, FileId& Id) {
  struct stat Status;
  if (fstatat(Dir, Path, &Status, 0) != 0) return false;
  Id = {Status.st_dev, Status.st_ino};
  return true;
}
