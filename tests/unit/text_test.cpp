#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "text/uText.h"

namespace {

constexpr UINT SingleByte = 1252;
constexpr UINT ShiftJis = 932;
constexpr UINT Gbk = 936;

struct CommandLineCase : table::Case {
  std::string CommandLine;
  UINT CodePage;
  std::vector<std::string> Arguments;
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
        {"Empty", "", SingleByte, {}},
        {"ProgramOnly", "watchdog.exe", SingleByte, {}},
        {"OneArgument", "watchdog C:\\Tools\\app.exe", SingleByte, {"C:\\Tools\\app.exe"}},
        {"FurtherArgumentsCounted", "watchdog a b  c", SingleByte, {"a", "b", "c"}},
        {"QuotedProgramWithSpaces", "\"C:\\My Tools\\watchdog.exe\" x", SingleByte, {"x"}},
        {"QuotedArgumentWithSpaces", "wd \"C:\\Program Files\\a.exe\"", SingleByte, {"C:\\Program Files\\a.exe"}},
        {"PairOfQuotesWhereArgumentBegins", "wd \"\" x", SingleByte, {"x"}},
        {"SeveralPairsWhereArgumentBegins", "wd \"\"\"\" x", SingleByte, {"x"}},
        {"OnlyPairsGiveNoArgument", "wd \"\" \"\"", SingleByte, {}},
        {"PairThenQuotedRun", "wd \"\"\"a b\"", SingleByte, {"a b"}},
        {"JoinedQuotedAndUnquotedRuns", "wd a\"b c\"d e", SingleByte, {"ab cd", "e"}},
        {"EmptyQuotesInsideArgument", "wd a\"\"b", SingleByte, {"ab"}},
        {"UnterminatedQuote", "wd \"a b", SingleByte, {"a b"}},
        {"LoneQuoteAtEndIsEmpty", "wd x \"", SingleByte, {"x"}},
        {"ControlBytesSeparate", "wd\ta\x01" "b\x1f" "c\r\nd", SingleByte, {"a", "b", "c", "d"}},
        {"ControlBytesInQuotesBelong", "wd \"a\tb\"", SingleByte, {"a\tb"}},
        {"HighBytesBelong", "wd \x80\xff\xa0", SingleByte, {"\x80\xff\xa0"}},
        {"BackslashesAreLiteral", "wd a\\\"b c\" C:\\dir\\", SingleByte, {"a\\b c", "C:\\dir\\"}},
        {"DoubleByteWithQuoteTrail", "wd \x81\"x y", ShiftJis, {"\x81\"x", "y"}},
        {"SameBytesSingleByteOpenQuote", "wd \x81\"x y", SingleByte, {"\x81x y"}},
        {"DoubleByteWithSpaceTrail", "wd \x81 x", ShiftJis, {"\x81 x"}},
        {"QuoteTrailInsideQuotedRun", "wd \"\x81\" x\"", ShiftJis, {"\x81\" x"}},
        {"SameBytesSingleByteCloseQuote", "wd \"\x81\" x\"", SingleByte, {"\x81", "x"}},
        {"LeadByteAtEnd", "wd ab\x81", ShiftJis, {"ab\x81"}},
        {"GbkQuoteTrail", "wd \xfe\"a", Gbk, {"\xfe\"a"}},
    }),
    CaseName<CommandLineCase>);
// clang-format on

struct FileNameCase : table::Case {
  std::string Text;
  UINT CodePage;
  std::string Part;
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
        {"WholeWithoutDelimiter", "app.exe", SingleByte, "app.exe"},
        {"AfterLastBackslash", "C:\\Tools\\app.exe", SingleByte, "app.exe"},
        {"AfterColon", "C:app.exe", SingleByte, "app.exe"},
        {"ColonAfterBackslash", "a\\b:c", SingleByte, "c"},
        {"EmptyWhenEndingInBackslash", "C:\\dir\\", SingleByte, ""},
        {"EmptyWhenEndingInColon", "C:", SingleByte, ""},
        {"EmptyText", "", SingleByte, ""},
        {"SlashIsNoDelimiter", "/usr/bin/app", SingleByte, "/usr/bin/app"},
        {"ArgumentsIncluded", "C:\\a\\app.exe -x C:\\b", SingleByte, "b"},
        {"BackslashAsTrailByte", "C:\\\x95\\.exe", ShiftJis, "\x95\\.exe"},
        {"SameBytesSingleByte", "C:\\\x95\\.exe", SingleByte, ".exe"},
        {"TrailByteInLeadRange", "\x81\x81\\x", ShiftJis, "x"},
        {"ColonAsTrailByte", "a\x81:b", ShiftJis, "a\x81:b"},
        {"GbkBackslashTrail", "d\\\x81\\", Gbk, "\x81\\"},
        {"LeadByteAtEnd", "dir\\x\x81", ShiftJis, "x\x81"},
        {"EmbeddedZero", std::string("a\\b\0c\\d", 7), SingleByte, "d"},
        {"LeadByteBeforeZero", std::string("a\x81\0\\d", 5), ShiftJis, "d"},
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

struct SameTextCase : table::Case {
  UINT CodePage;  // CP_ACP: the process's own
  std::string A;
  std::string B;
  bool Same;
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
        {"BothEmpty", CP_ACP, "", "", true},
        {"EmptyAndNot", CP_ACP, "", "a", false},
        {"OtherAsciiCase", CP_ACP, "notepad.exe", "NOTEPAD.EXE", true},
        {"MixedCase", CP_ACP, "NotePad.Exe", "nOTEpAD.eXE", true},
        // The ends of the letter ranges, where a bound written one off would stop folding.
        {"FirstLetter", CP_ACP, "a", "A", true},
        {"LastLetter", CP_ACP, "z", "Z", true},
        {"Prefix", CP_ACP, "notepad", "notepad.exe", false},
        {"OtherNonAsciiCase", CP_ACP, "caf\xc3\xa9", "CAF\xc3\x89", false},
        {"SameNonAscii", CP_ACP, "caf\xc3\xa9", "CAF\xc3\xa9", true},
        {"Latin1LettersNotFolded", CP_ACP, "\xe9", "\xc9", false},
        {"AtSignAndBacktick", CP_ACP, "@", "`", false},
        {"BracketAndBrace", CP_ACP, "[", "{", false},
        {"EmbeddedZero", CP_ACP, std::string("a\0b", 3), std::string("A\0B", 3), true},
        // 83 41 is katakana a, 83 61 katakana di.
        {"ShiftJisTrailByte", 932, "\x83\x41.exe", "\x83\x61.exe", false},
        {"ShiftJisLettersAround", 932, "ab\x83\x61" "cd.exe", "AB\x83\x61" "CD.EXE", true},
        {"ShiftJisLetterAfterTrailByte", 932, "\x83\x61\x61", "\x83\x61\x41", true},
        {"GbkTrailByte", 936, "\x81\x61", "\x81\x41", false},
        {"GbkLettersAround", 936, "x\x81\x7ay", "X\x81\x7aY", true},
        {"UhcTrailByte", 949, "\xb0\x7a", "\xb0\x5a", false},
        {"UhcLettersAround", 949, "q\xb0\x7a.exe", "Q\xb0\x7a.EXE", true},
        {"Big5TrailByte", 950, "\xa4\x61", "\xa4\x41", false},
        {"Big5LettersAround", 950, "a\xa4\x61" "b", "A\xa4\x61" "B", true},
        // In a single-byte code page the same bytes are two characters, the second a letter.
        {"SingleByteFoldsTheSameBytes", 1252, "\x83\x61", "\x83\x41", true},
        // A lead byte at the end has no second byte to protect.
        {"ShiftJisLeadByteAtTheEnd", 932, "a\x83", "A\x83", true},
    }),
    CaseName<SameTextCase>);
// clang-format on

}  // namespace
