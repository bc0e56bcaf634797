#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "text/uText.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

constexpr UINT SingleByte = 1252;
constexpr UINT ShiftJis = 932;
constexpr UINT Gbk = 936;

struct CommandLineCase {
  std::string Name;
  std::string CommandLine = {};
  UINT CodePage = {};
  std::vector<std::string> Arguments = {};
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, GivesArguments) {
  const auto& Case = GetParam();
  EXPECT_EQ(CommandLineArguments(Case.CommandLine.c_str(), Case.CodePage), Case.Arguments);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLine,
    testing::ValuesIn(std::vector<CommandLineCase>{
        {.Name = "Empty", .CodePage = SingleByte},
        {.Name = "ProgramOnly", .CommandLine = "watchdog.exe", .CodePage = SingleByte},
        {.Name = "OneArgument",
         .CommandLine = "watchdog C:\\Tools\\app.exe",
         .CodePage = SingleByte,
         .Arguments = {"C:\\Tools\\app.exe"}},
        {.Name = "FurtherArgumentsCounted",
         .CommandLine = "watchdog a b  c",
         .CodePage = SingleByte,
         .Arguments = {"a", "b", "c"}},
        {.Name = "QuotedProgramWithSpaces",
         .CommandLine = "\"C:\\My Tools\\watchdog.exe\" x",
         .CodePage = SingleByte,
         .Arguments = {"x"}},
        {.Name = "QuotedArgumentWithSpaces",
         .CommandLine = "wd \"C:\\Program Files\\a.exe\"",
         .CodePage = SingleByte,
         .Arguments = {"C:\\Program Files\\a.exe"}},
        {.Name = "PairOfQuotesWhereArgumentBegins",
         .CommandLine = "wd \"\" x",
         .CodePage = SingleByte,
         .Arguments = {"x"}},
        {.Name = "SeveralPairsWhereArgumentBegins",
         .CommandLine = "wd \"\"\"\" x",
         .CodePage = SingleByte,
         .Arguments = {"x"}},
        {.Name = "OnlyPairsGiveNoArgument", .CommandLine = "wd \"\" \"\"", .CodePage = SingleByte},
        {.Name = "PairThenQuotedRun", .CommandLine = "wd \"\"\"a b\"", .CodePage = SingleByte, .Arguments = {"a b"}},
        {.Name = "JoinedQuotedAndUnquotedRuns",
         .CommandLine = "wd a\"b c\"d e",
         .CodePage = SingleByte,
         .Arguments = {"ab cd", "e"}},
        {.Name = "EmptyQuotesInsideArgument", .CommandLine = "wd a\"\"b", .CodePage = SingleByte, .Arguments = {"ab"}},
        {.Name = "UnterminatedQuote", .CommandLine = "wd \"a b", .CodePage = SingleByte, .Arguments = {"a b"}},
        {.Name = "LoneQuoteAtEndIsEmpty", .CommandLine = "wd x \"", .CodePage = SingleByte, .Arguments = {"x"}},
        {.Name = "ControlBytesSeparate",
         .CommandLine = "wd\ta\x01" "b\x1f" "c\r\nd",
         .CodePage = SingleByte,
         .Arguments = {"a", "b", "c", "d"}},
        {.Name = "ControlBytesInQuotesBelong",
         .CommandLine = "wd \"a\tb\"",
         .CodePage = SingleByte,
         .Arguments = {"a\tb"}},
        {.Name = "HighBytesBelong",
         .CommandLine = "wd \x80\xff\xa0",
         .CodePage = SingleByte,
         .Arguments = {"\x80\xff\xa0"}},
        {.Name = "BackslashesAreLiteral",
         .CommandLine = "wd a\\\"b c\" C:\\dir\\",
         .CodePage = SingleByte,
         .Arguments = {"a\\b c", "C:\\dir\\"}},
        {.Name = "DoubleByteWithQuoteTrail",
         .CommandLine = "wd \x81\"x y",
         .CodePage = ShiftJis,
         .Arguments = {"\x81\"x", "y"}},
        {.Name = "SameBytesSingleByteOpenQuote",
         .CommandLine = "wd \x81\"x y",
         .CodePage = SingleByte,
         .Arguments = {"\x81x y"}},
        {.Name = "DoubleByteWithSpaceTrail", .CommandLine = "wd \x81 x", .CodePage = ShiftJis, .Arguments = {"\x81 x"}},
        {.Name = "QuoteTrailInsideQuotedRun",
         .CommandLine = "wd \"\x81\" x\"",
         .CodePage = ShiftJis,
         .Arguments = {"\x81\" x"}},
        {.Name = "SameBytesSingleByteCloseQuote",
         .CommandLine = "wd \"\x81\" x\"",
         .CodePage = SingleByte,
         .Arguments = {"\x81", "x"}},
        {.Name = "LeadByteAtEnd", .CommandLine = "wd ab\x81", .CodePage = ShiftJis, .Arguments = {"ab\x81"}},
        {.Name = "GbkQuoteTrail", .CommandLine = "wd \xfe\"a", .CodePage = Gbk, .Arguments = {"\xfe\"a"}},
    }),
    CaseName<CommandLineCase>);
// clang-format on

struct FileNameCase {
  std::string Name;
  std::string Text = {};
  UINT CodePage = {};
  std::string Part = {};
};

class FileName : public testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, IsPartAfterLastDelimiter) {
  const auto& Case = GetParam();
  EXPECT_EQ(FileNamePart(Case.Text, Case.CodePage), Case.Part);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Parts, FileName,
    testing::ValuesIn(std::vector<FileNameCase>{
        {.Name = "WholeWithoutDelimiter", .Text = "app.exe", .CodePage = SingleByte, .Part = "app.exe"},
        {.Name = "AfterLastBackslash", .Text = "C:\\Tools\\app.exe", .CodePage = SingleByte, .Part = "app.exe"},
        {.Name = "AfterColon", .Text = "C:app.exe", .CodePage = SingleByte, .Part = "app.exe"},
        {.Name = "ColonAfterBackslash", .Text = "a\\b:c", .CodePage = SingleByte, .Part = "c"},
        {.Name = "EmptyWhenEndingInBackslash", .Text = "C:\\dir\\", .CodePage = SingleByte},
        {.Name = "EmptyWhenEndingInColon", .Text = "C:", .CodePage = SingleByte},
        {.Name = "EmptyText", .CodePage = SingleByte},
        {.Name = "SlashIsNoDelimiter", .Text = "/usr/bin/app", .CodePage = SingleByte, .Part = "/usr/bin/app"},
        {.Name = "ArgumentsIncluded", .Text = "C:\\a\\app.exe -x C:\\b", .CodePage = SingleByte, .Part = "b"},
        {.Name = "BackslashAsTrailByte", .Text = "C:\\\x95\\.exe", .CodePage = ShiftJis, .Part = "\x95\\.exe"},
        {.Name = "SameBytesSingleByte", .Text = "C:\\\x95\\.exe", .CodePage = SingleByte, .Part = ".exe"},
        {.Name = "TrailByteInLeadRange", .Text = "\x81\x81\\x", .CodePage = ShiftJis, .Part = "x"},
        {.Name = "ColonAsTrailByte", .Text = "a\x81:b", .CodePage = ShiftJis, .Part = "a\x81:b"},
        {.Name = "GbkBackslashTrail", .Text = "d\\\x81\\", .CodePage = Gbk, .Part = "\x81\\"},
        {.Name = "LeadByteAtEnd", .Text = "dir\\x\x81", .CodePage = ShiftJis, .Part = "x\x81"},
        {.Name = "EmbeddedZero", .Text = std::string("a\\b\0c\\d", 7), .CodePage = SingleByte, .Part = "d"},
        {.Name = "LeadByteBeforeZero", .Text = std::string("a\x81\0\\d", 5), .CodePage = ShiftJis, .Part = "d"},
    }),
    CaseName<FileNameCase>);
// clang-format on

TEST(FileNamePartOfCountedText, NeverReadsPastItsEnd) {
  // Exactly as long as the text, with no terminating zero: a sanitizer build sees any read
  // past the lead byte at its end.
  const std::string Text = "dir\\x\x81";
  const auto Bytes = std::make_unique<char[]>(Text.size());
  std::copy(Text.begin(), Text.end(), Bytes.get());
  EXPECT_EQ(FileNamePart(std::string_view(Bytes.get(), Text.size()), ShiftJis), "x\x81");
}

struct SameTextCase {
  std::string Name;
  UINT CodePage = {};  // CP_ACP: the process's own
  std::string A = {};
  std::string B = {};
  bool Same = {};
};

class SameText : public testing::TestWithParam<SameTextCase> {};

// Only a-z fold, and only where they start a character: the second byte of a double-byte
// character is no letter, though it may have a letter's value.
TEST_P(SameText, FoldsAsciiLettersThatStartACharacterOnly) {
  const auto& Case = GetParam();
  EXPECT_EQ(SameTextAscii(Case.A, Case.B, Case.CodePage), Case.Same);
  EXPECT_EQ(SameTextAscii(Case.B, Case.A, Case.CodePage), Case.Same);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Comparison, SameText,
    testing::ValuesIn(std::vector<SameTextCase>{
        {.Name = "BothEmpty", .CodePage = CP_ACP, .Same = true},
        {.Name = "EmptyAndNot", .CodePage = CP_ACP, .B = "a"},
        {.Name = "OtherAsciiCase", .CodePage = CP_ACP, .A = "notepad.exe", .B = "NOTEPAD.EXE", .Same = true},
        {.Name = "MixedCase", .CodePage = CP_ACP, .A = "NotePad.Exe", .B = "nOTEpAD.eXE", .Same = true},
        // The ends of the letter ranges, where a bound written one off would stop folding.
        {.Name = "FirstLetter", .CodePage = CP_ACP, .A = "a", .B = "A", .Same = true},
        {.Name = "LastLetter", .CodePage = CP_ACP, .A = "z", .B = "Z", .Same = true},
        {.Name = "Prefix", .CodePage = CP_ACP, .A = "notepad", .B = "notepad.exe"},
        {.Name = "OtherNonAsciiCase", .CodePage = CP_ACP, .A = "caf\xc3\xa9", .B = "CAF\xc3\x89"},
        {.Name = "SameNonAscii", .CodePage = CP_ACP, .A = "caf\xc3\xa9", .B = "CAF\xc3\xa9", .Same = true},
        {.Name = "Latin1LettersNotFolded", .CodePage = CP_ACP, .A = "\xe9", .B = "\xc9"},
        {.Name = "AtSignAndBacktick", .CodePage = CP_ACP, .A = "@", .B = "`"},
        {.Name = "BracketAndBrace", .CodePage = CP_ACP, .A = "[", .B = "{"},
        {.Name = "EmbeddedZero",
         .CodePage = CP_ACP,
         .A = std::string("a\0b", 3),
         .B = std::string("A\0B", 3),
         .Same = true},
        // 83 41 is katakana a, 83 61 katakana di.
        {.Name = "ShiftJisTrailByte", .CodePage = 932, .A = "\x83\x41.exe", .B = "\x83\x61.exe"},
        {.Name = "ShiftJisLettersAround",
         .CodePage = 932,
         .A = "ab\x83\x61" "cd.exe",
         .B = "AB\x83\x61" "CD.EXE",
         .Same = true},
        {.Name = "ShiftJisLetterAfterTrailByte",
         .CodePage = 932,
         .A = "\x83\x61\x61",
         .B = "\x83\x61\x41",
         .Same = true},
        {.Name = "GbkTrailByte", .CodePage = 936, .A = "\x81\x61", .B = "\x81\x41"},
        {.Name = "GbkLettersAround", .CodePage = 936, .A = "x\x81\x7ay", .B = "X\x81\x7aY", .Same = true},
        {.Name = "UhcTrailByte", .CodePage = 949, .A = "\xb0\x7a", .B = "\xb0\x5a"},
        {.Name = "UhcLettersAround", .CodePage = 949, .A = "q\xb0\x7a.exe", .B = "Q\xb0\x7a.EXE", .Same = true},
        {.Name = "Big5TrailByte", .CodePage = 950, .A = "\xa4\x61", .B = "\xa4\x41"},
        {.Name = "Big5LettersAround", .CodePage = 950, .A = "a\xa4\x61" "b", .B = "A\xa4\x61" "B", .Same = true},
        // In a single-byte code page the same bytes are two characters, the second a letter.
        {.Name = "SingleByteFoldsTheSameBytes", .CodePage = 1252, .A = "\x83\x61", .B = "\x83\x41", .Same = true},
        // A lead byte at the end has no second byte to protect.
        {.Name = "ShiftJisLeadByteAtTheEnd", .CodePage = 932, .A = "a\x83", .B = "A\x83", .Same = true},
    }),
    CaseName<SameTextCase>);
// clang-format on

}  // namespace
