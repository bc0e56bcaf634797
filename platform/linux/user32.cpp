#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "platform/linux/kernel32.h"
#include "platform/linux/testing.h"

namespace {

bool IsLeadByte(UINT CodePage, unsigned char Byte) {
  switch (CodePage) {
    case 932:
      return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return Byte >= 0x81 && Byte <= 0xFE;
    default:
      return false;
  }
}

// The environment's locale, read once, without touching the program's own locale.
UINT AnsiCodePage() {
  static const UINT CodePage = [] {
    locale_t Locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (Locale == static_cast<locale_t>(nullptr)) return UINT{0};
    const UINT Found = CodePageOfCodeset(nl_langinfo_l(CODESET, Locale));
    freelocale(Locale);
    return Found;
  }();
  return CodePage;
}

bool NeedsQuotes(const std::string& Argument) {
  if (Argument.empty()) return true;
  for (unsigned char Byte : Argument)
    if (Byte >= 1 && Byte <= 32) return true;
  return false;
}

std::string ReadOwnArguments() {
  std::string Raw;
  const int Fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return Raw;
  char Buffer[4096];
  for (ssize_t Read; (Read = read(Fd, Buffer, sizeof Buffer)) > 0;) Raw.append(Buffer, static_cast<std::size_t>(Read));
  close(Fd);
  return Raw;
}

}  // namespace

UINT CodePageOfCodeset(std::string_view Codeset) {
  std::string Name;
  for (char C : Codeset)
    if (C != '-' && C != '_') Name += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  if (Name == "SHIFTJIS" || Name == "SJIS" || Name == "CP932" || Name == "WINDOWS31J") return 932;
  if (Name == "GBK" || Name == "CP936") return 936;
  if (Name == "UHC" || Name == "CP949") return 949;
  if (Name == "BIG5" || Name == "BIG5HKSCS" || Name == "CP950") return 950;
  return 0;
}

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
    const std::string Raw = ReadOwnArguments();
    std::vector<std::string> Arguments;
    for (std::size_t At = 0; At < Raw.size();) {
      const std::size_t End = Raw.find('\0', At);
      const std::size_t Stop = End == std::string::npos ? Raw.size() : End;
      Arguments.emplace_back(Raw, At, Stop - At);
      At = Stop + 1;
    }
    return strdup(JoinCommandLine(Arguments).c_str());
  }();
  static char Empty[1] = "";
  return Line != nullptr ? Line : Empty;
}

extern "C" LPSTR WINAPI CharNextExA(WORD CodePage, LPCSTR Current, DWORD) {
  if (*Current == 0) return const_cast<LPSTR>(Current);
  const UINT Page = CodePage == CP_ACP ? AnsiCodePage() : CodePage;
  const bool Double = IsLeadByte(Page, static_cast<unsigned char>(*Current)) && Current[1] != 0;
  return const_cast<LPSTR>(Current + (Double ? 2 : 1));
}

extern "C" LPSTR WINAPI CharNextA(LPCSTR Current) { return CharNextExA(CP_ACP, Current, 0); }
