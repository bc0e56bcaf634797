#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/kernel32.h"
#include "platform/linux/objects.h"
#include "platform/linux/testing.h"

namespace {

bool NeedsQuotes(const std::string& Argument) {
  if (Argument.empty()) return true;
  for (unsigned char Byte : Argument)
    if (Byte >= 1 && Byte <= 32) return true;
  return false;
}

// Our own arguments, as the kernel keeps them.
std::vector<std::string> OwnArguments() {
  std::string Raw;
  const Descriptor File(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (File.Fd >= 0) {
    char Buffer[4096];
    for (ssize_t Read; (Read = read(File.Fd, Buffer, sizeof Buffer)) > 0;) Raw.append(Buffer, static_cast<std::size_t>(Read));
  }
  std::vector<std::string> Arguments;
  for (std::size_t At = 0; At < Raw.size();) {
    const std::size_t End = Raw.find('\0', At);
    const std::size_t Stop = End == std::string::npos ? Raw.size() : End;
    Arguments.emplace_back(Raw, At, Stop - At);
    At = Stop + 1;
  }
  return Arguments;
}

// Full-width quotation mark: no ANSI text holds it.
constexpr char16_t QuoteMark = u'\uff02';

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& Arguments) {
  std::string Line;
  for (const auto& Argument : Arguments) {
    if (!Line.empty()) Line += ' ';
    if (NeedsQuotes(Argument))
      Line += '"' + Argument + '"';
    else
      Line += Argument;
  }
  return Line;
}

extern "C" LPSTR WINAPI GetCommandLineA() {
  // Built once and kept for the run, as Windows keeps its own copy.
  static char* const Line = [] {
    const std::vector<std::string> Arguments = OwnArguments();
    // Exhausted memory here is the runtime's fault to report, not an empty command line.
    const std::string Joined = JoinCommandLine(Arguments);
    char* Copy = new char[Joined.size() + 1];
    std::memcpy(Copy, Joined.c_str(), Joined.size() + 1);
    return Copy;
  }();
  return Line;
}

extern "C" LPCWSTR WINAPI GetCommandLineW() {
  static const std::u16string Line = [] {
    std::vector<std::string> Arguments = OwnArguments();
    // A double quote inside an argument, which the rules cannot carry, is held out of the ANSI
    // text's reach here: the mark stands in for it.
    for (std::string& Argument : Arguments)
      for (char& Byte : Argument)
        if (Byte == '"') Byte = 0;
    std::u16string Wide;
    for (const char Byte : JoinCommandLine(Arguments))
      Wide += Byte == 0 ? QuoteMark : static_cast<char16_t>(static_cast<unsigned char>(Byte));
    return Wide;
  }();
  return Line.c_str();
}

extern "C" int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR Wide, int WideLength, LPSTR Bytes, int Capacity,
                                          LPCSTR DefaultChar, BOOL* UsedDefaultChar) {
  const std::size_t Length =
      WideLength < 0 ? std::char_traits<char16_t>::length(Wide) + 1 : static_cast<std::size_t>(WideLength);
  if (UsedDefaultChar != nullptr) *UsedDefaultChar = FALSE;
  if (Capacity == 0) return static_cast<int>(Length);
  if (static_cast<std::size_t>(Capacity) < Length) return 0;
  for (std::size_t I = 0; I < Length; ++I) {
    const bool Held = Wide[I] <= 0xFF;
    if (!Held && UsedDefaultChar != nullptr) *UsedDefaultChar = TRUE;
    Bytes[I] = Held ? static_cast<char>(Wide[I]) : DefaultChar != nullptr ? *DefaultChar : '?';
  }
  return static_cast<int>(Length);
}
