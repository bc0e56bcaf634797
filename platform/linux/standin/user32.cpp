// Stand-in for user32's calls: CharNextA and CharNextExA by the locale's code page, and
// GetSystemMetrics.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include <langinfo.h>
#include <locale.h>

#include "platform/linux/standin/kernel32.h"
#include "platform/linux/standin/standin.h"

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

// The name of the locale the environment gives the character type, as newlocale reads it.
std::string_view CharacterLocaleName() {
  for (const char* Variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* Name = std::getenv(Variable); Name != nullptr && *Name != 0) return Name;
  return "C";
}

// A codeset's name as its variants agree: upper case, without "-" and "_" ("utf-8" is UTF8).
std::string NormalCodeset(std::string_view Codeset) {
  std::string Name;
  for (char C : Codeset)
    if (C != '-' && C != '_') Name += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Name;
}

// Whether a locale of this name has no double-byte characters, whatever it holds or whether
// it exists: C, and one named for UTF-8. Loading one to be told so costs a resident set of a
// quarter more in ja_JP.UTF-8.
bool NamesNoDoubleByteCodeset(std::string_view Name) {
  if (Name == "C" || Name == "POSIX") return true;
  const std::size_t Dot = Name.find('.');
  if (Dot == std::string_view::npos) return false;
  return NormalCodeset(Name.substr(Dot + 1, Name.find('@', Dot) - Dot - 1)) == "UTF8";
}

// The environment's locale, read once, without touching the program's own locale.
UINT AnsiCodePage() {
  static const UINT CodePage = [] {
    if (NamesNoDoubleByteCodeset(CharacterLocaleName())) return UINT{0};
    locale_t Locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (Locale == static_cast<locale_t>(nullptr)) return UINT{0};
    const UINT Found = CodePageOfCodeset(nl_langinfo_l(CODESET, Locale));
    freelocale(Locale);
    return Found;
  }();
  return CodePage;
}

}  // namespace

UINT CodePageOfCodeset(std::string_view Codeset) {
  const std::string Name = NormalCodeset(Codeset);
  if (Name == "SHIFTJIS" || Name == "SJIS" || Name == "CP932" || Name == "WINDOWS31J") return 932;
  if (Name == "GBK" || Name == "CP936") return 936;
  if (Name == "UHC" || Name == "CP949") return 949;
  if (Name == "BIG5" || Name == "BIG5HKSCS" || Name == "CP950") return 950;
  return 0;
}

extern "C" LPSTR WINAPI CharNextExA(WORD CodePage, LPCSTR Current, DWORD) {
  if (*Current == 0) return const_cast<LPSTR>(Current);
  const UINT Page = CodePage == CP_ACP ? AnsiCodePage() : CodePage;
  const bool Double = IsLeadByte(Page, static_cast<unsigned char>(*Current)) && Current[1] != 0;
  return const_cast<LPSTR>(Current + (Double ? 2 : 1));
}

extern "C" LPSTR WINAPI CharNextA(LPCSTR Current) { return CharNextExA(CP_ACP, Current, 0); }

extern "C" int WINAPI GetSystemMetrics(int) { return 0; }
