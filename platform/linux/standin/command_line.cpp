// Stand-in for kernel32's command line, both ways: the watchdog's own, joined from the arguments it
// was started with, and a started program's, split by the Windows C runtime's rules.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/standin/kernel32.h"
#include "platform/linux/standin/standin.h"

namespace {

bool NeedsQuotes(const std::string& Argument) {
  if (Argument.empty()) return true;
  for (unsigned char Byte : Argument)
    if (Byte >= 1 && Byte <= 32) return true;
  return false;
}

int StartCount = 0;
char** StartValues = nullptr;

// Run by the C library before anything else, with main's arguments, in a static program too:
// so the command line never depends on /proc being there.
void KeepStartArguments(int Count, char** Values, char**) {
  StartCount = Count;
  StartValues = Values;
}
[[gnu::used, gnu::section(".init_array")]] void (*KeepStartArgumentsAtStart)(int, char**, char**) = KeepStartArguments;

std::vector<std::string> OwnArguments() {
  std::vector<std::string> Arguments;
  for (int At = 0; At < StartCount && StartValues != nullptr && StartValues[At] != nullptr; ++At)
    Arguments.emplace_back(StartValues[At]);
  return Arguments;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// The program name: quotes group, and backslashes are plain characters.
std::string ReadProgramName(const char*& P) {
  std::string Name;
  bool Quoted = false;
  for (; *P != 0 && (Quoted || !IsBlank(*P)); ++P) {
    if (*P == '"')
      Quoted = !Quoted;
    else
      Name += *P;
  }
  return Name;
}

// One argument: 2n backslashes before a quote give n and a quote that groups, 2n+1 give n and
// a literal quote, and "" inside a quoted run is a literal quote.
std::string ReadCrtArgument(const char*& P) {
  std::string Argument;
  bool Quoted = false;
  while (*P != 0 && (Quoted || !IsBlank(*P))) {
    if (*P == '\\') {
      std::size_t Backslashes = 0;
      for (; *P == '\\'; ++P) ++Backslashes;
      if (*P != '"') {
        Argument.append(Backslashes, '\\');
        continue;
      }
      Argument.append(Backslashes / 2, '\\');
      if (Backslashes % 2 == 1) {
        Argument += *P++;
        continue;
      }
    }
    if (*P == '"') {
      if (Quoted && P[1] == '"') {
        Argument += '"';
        ++P;
      } else {
        Quoted = !Quoted;
      }
      ++P;
      continue;
    }
    Argument += *P++;
  }
  return Argument;
}

void SkipBlanks(const char*& P) {
  while (IsBlank(*P)) ++P;
}

// Full-width quotation mark: no ANSI text holds it.
constexpr char16_t QuoteMark = u'\uff02';

}  // namespace

std::vector<std::string> SplitCommandLine(const char* CommandLine) {
  std::vector<std::string> Arguments;
  const char* P = CommandLine;
  SkipBlanks(P);
  if (*P == 0) return Arguments;
  Arguments.push_back(ReadProgramName(P));
  for (SkipBlanks(P); *P != 0; SkipBlanks(P)) Arguments.push_back(ReadCrtArgument(P));
  return Arguments;
}

std::string JoinCommandLine(const std::vector<std::string>& Arguments) {
  std::string Line;
  for (const auto& Argument : Arguments) {
    if (!Line.empty()) Line += ' ';
    const bool Quoted = NeedsQuotes(Argument);
    if (Quoted) Line += '"';
    // No rule carries a double quote; an empty quoted run in its place drops it and leaves
    // the argument whole, so a program name holding one still ends where it should.
    for (const char Byte : Argument) Line += Byte == '"' ? std::string_view("\"\"") : std::string_view(&Byte, 1);
    if (Quoted) Line += '"';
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
