#include "text/uText.h"

namespace {

const char* NextChar(const char* P, UINT CodePage) {
  return CodePage == CP_ACP ? CharNextA(P) : CharNextExA(static_cast<WORD>(CodePage), P, 0);
}

// Steps within [P, End): zero bytes and a lead byte at the end count as one byte. The last
// byte is never handed to CharNextA, which would read the one after it: a counted text need
// not be terminated.
const char* NextCharWithin(const char* P, const char* End, UINT CodePage) {
  if (*P == 0 || End - P == 1) return P + 1;
  const char* Next = NextChar(P, CodePage);
  return Next <= P ? P + 1 : Next > End ? End : Next;
}

bool IsSeparator(char C) {
  const auto Byte = static_cast<unsigned char>(C);
  return Byte >= 1 && Byte <= 32;
}

void AppendChar(std::string& Text, const char*& P, UINT CodePage) {
  const char* Next = NextChar(P, CodePage);
  Text.append(P, Next);
  P = Next;
}

// Reads one argument at P and leaves P just after it.
std::string ReadArgument(const char*& P, UINT CodePage) {
  for (;;) {
    while (IsSeparator(*P)) P = NextChar(P, CodePage);
    if (P[0] != '"' || P[1] != '"') break;
    P += 2;
  }
  std::string Argument;
  while (*P != 0 && !IsSeparator(*P)) {
    if (*P != '"') {
      AppendChar(Argument, P, CodePage);
      continue;
    }
    for (++P; *P != 0 && *P != '"';) AppendChar(Argument, P, CodePage);
    if (*P == '"') ++P;
  }
  return Argument;
}

char UpperAscii(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

}  // namespace

std::vector<std::string> CommandLineArguments(const char* CommandLine, UINT CodePage) {
  std::vector<std::string> Arguments;
  const char* P = CommandLine;
  ReadArgument(P, CodePage);
  for (std::string Argument; !(Argument = ReadArgument(P, CodePage)).empty();) Arguments.push_back(std::move(Argument));
  return Arguments;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view FileNamePart(std::string_view Text, UINT CodePage) {
  // Scanned forward: only a forward scan knows which bytes start a double-byte character.
  const char* const End = Text.data() + Text.size();
  const char* Start = Text.data();
  for (const char* P = Text.data(); P < End; P = NextCharWithin(P, End, CodePage))
    if (*P == '\\' || *P == ':') Start = P + 1;
  return {Start, static_cast<std::size_t>(End - Start)};
}

bool SameTextAscii(std::string_view A, std::string_view B, UINT CodePage) {
  if (A.size() != B.size()) return false;
  // Only a byte that starts a character can be a letter: the second byte of a double-byte
  // character is compared as it is. Lead bytes are never letters, so while the texts agree
  // their characters start at the same places, and A's steps serve for both.
  const char* const End = A.data() + A.size();
  for (const char* P = A.data(); P < End;) {
    const char* const Next = NextCharWithin(P, End, CodePage);
    const auto At = static_cast<std::size_t>(P - A.data()), Length = static_cast<std::size_t>(Next - P);
    if (UpperAscii(A[At]) != UpperAscii(B[At]) || A.substr(At + 1, Length - 1) != B.substr(At + 1, Length - 1))
      return false;
    P = Next;
  }
  return true;
}
