// What StartProcess hands to CreateProcessA, seen through the platform double: the started
// program lives with exactly these arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "process/uProcess.h"
#include "tests/support/case_name.h"
#include "tests/unit/platform_double.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

class Launch : public testing::Test {
 protected:
  void SetUp() override { Fake = FakeWorld{}; }
};

// The start-up record with the three fields StartProcess sets blanked: what must then be zero.
std::vector<unsigned char> OtherBytes(std::vector<unsigned char> Record) {
  for (std::size_t Offset : {offsetof(STARTUPINFOA, cb), offsetof(STARTUPINFOA, dwFlags)})
    std::fill_n(Record.begin() + static_cast<std::ptrdiff_t>(Offset), sizeof(DWORD), 0);
  std::fill_n(Record.begin() + static_cast<std::ptrdiff_t>(offsetof(STARTUPINFOA, wShowWindow)), sizeof(WORD), 0);
  return Record;
}

TEST_F(Launch, PassesExactlyTheFixedArgumentsAndTheShowCommand) {
  for (const WORD Show : {WORD{SW_SHOWNORMAL}, WORD{7}}) {
    Fake = FakeWorld{};
    EXPECT_NE(StartProcess("C:\\Apps\\Tool.exe -x", Show), nullptr);
    ASSERT_EQ(Fake.Creates.size(), 1u);
    const CreateProcessCall& Call = Fake.Creates[0];
    EXPECT_FALSE(Call.HasApplicationName);
    EXPECT_EQ(Call.CommandLine, "C:\\Apps\\Tool.exe -x");
    EXPECT_FALSE(Call.HasProcessAttributes);
    EXPECT_FALSE(Call.HasThreadAttributes);
    EXPECT_EQ(Call.InheritHandles, TRUE);
    EXPECT_EQ(Call.CreationFlags, NORMAL_PRIORITY_CLASS);
    EXPECT_FALSE(Call.HasEnvironment);
    EXPECT_FALSE(Call.HasCurrentDirectory);
    STARTUPINFOA Startup;
    ASSERT_EQ(Call.Startup.size(), sizeof Startup);
    std::memcpy(&Startup, Call.Startup.data(), sizeof Startup);
    EXPECT_EQ(Startup.cb, sizeof Startup);
    EXPECT_EQ(Startup.dwFlags, STARTF_USESHOWWINDOW);
    EXPECT_EQ(Startup.wShowWindow, Show);
    EXPECT_EQ(OtherBytes(Call.Startup), std::vector<unsigned char>(sizeof Startup, 0));
  }
}

TEST_F(Launch, HandsBackTheProcessHandleAndReleasesTheThreadHandle) {
  const HANDLE Process = StartProcess("Tool.exe", SW_SHOWNORMAL);
  EXPECT_EQ(HandleName(Process), "new1");
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"create Tool.exe", "close thread1"}));
  EXPECT_EQ(Fake.OpenHandles, 1);
}

TEST_F(Launch, RefusedStartGivesZeroAndReleasesNothing) {
  Fake.StartSucceeds = false;
  EXPECT_EQ(StartProcess("Tool.exe", SW_SHOWNORMAL), nullptr);
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"create Tool.exe"}));
  EXPECT_EQ(Fake.OpenHandles, 0);
}

struct QuotingCase {
  std::string Name;
  std::string CommandLine = {};
  std::string Passed = {};
};

class Quoting : public testing::TestWithParam<QuotingCase> {};

// A planted C:\Program.exe lies in wait for every unquoted text below.
TEST_P(Quoting, LongestLeadingPartThatNamesAFileIsQuoted) {
  Fake = FakeWorld{};
  Fake.Files = {"C:\\Program.exe", "C:\\Program Files\\App\\app.exe", "C:\\Program Files\\App\\run me.exe",
                "C:\\Users\\Public\\p.exe", "C:\\Program Files\\App\\app.exe -o\\x.exe"};
  StartProcess(GetParam().CommandLine, SW_SHOWNORMAL);
  ASSERT_EQ(Fake.Creates.size(), 1u);
  EXPECT_EQ(Fake.Creates[0].CommandLine, GetParam().Passed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Launch, Quoting,
    testing::ValuesIn(std::vector<QuotingCase>{
        {.Name = "WholePath",
         .CommandLine = "C:\\Program Files\\App\\app.exe",
         .Passed = "\"C:\\Program Files\\App\\app.exe\""},
        {.Name = "PathAndArguments",
         .CommandLine = "C:\\Program Files\\App\\app.exe -x  \"y z\"",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" -x  \"y z\""},
        // The file that was checked: a folder "app" beside app.exe would be started otherwise.
        {.Name = "PathWithoutExtension",
         .CommandLine = "C:\\Program Files\\App\\app -x",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" -x"},
        {.Name = "FileNameWithASpace",
         .CommandLine = "C:\\Program Files\\App\\run me.exe\t-x",
         .Passed = "\"C:\\Program Files\\App\\run me.exe\"\t-x"},
        {.Name = "NoPartNamesAFile", .CommandLine = "app.exe -x", .Passed = "app.exe -x"},
        {.Name = "LeadingBlanks",
         .CommandLine = " \t C:\\Program Files\\App\\app.exe",
         .Passed = "\"C:\\Program Files\\App\\app.exe\""},
        // Windows drops trailing dots and blanks from a path's last part, and folds "." and
        // ".." folders: each of these leading parts would name app.exe, or p.exe, by folding.
        {.Name = "DotArgument",
         .CommandLine = "C:\\Program Files\\App\\app.exe . -x",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" . -x"},
        {.Name = "DotDotArgument",
         .CommandLine = "C:\\Program Files\\App\\app.exe ..",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" .."},
        {.Name = "TwoBlanks",
         .CommandLine = "C:\\Program Files\\App\\app.exe  -x",
         .Passed = "\"C:\\Program Files\\App\\app.exe\"  -x"},
        // A folder "app.exe -o" beside app.exe: only folding "." makes the whole text name x.exe.
        {.Name = "DotFolderAfterABlank",
         .CommandLine = "C:\\Program Files\\App\\app.exe -o\\.\\x.exe",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" -o\\.\\x.exe"},
        {.Name = "FoldedFolderAfterABlank",
         .CommandLine = "C:\\Program Files\\App\\app.exe --dir x\\..\\..\\..\\Users\\Public\\p.exe",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" --dir x\\..\\..\\..\\Users\\Public\\p.exe"},
        {.Name = "AlreadyQuoted",
         .CommandLine = "\"C:\\Program Files\\App\\app.exe\" -x",
         .Passed = "\"C:\\Program Files\\App\\app.exe\" -x"},
        {.Name = "Empty"},
    }),
    CaseName<QuotingCase>);
// clang-format on

// A leading part too long for a path names no file: the lookups stay bounded by the length
// of a path, not by the count of blanks in the text.
TEST_F(Launch, LongCommandLineLooksUpOnlyPartsThatFitAPath) {
  Fake.Files = {"C:\\Program Files\\App\\app.exe"};
  std::string Arguments;
  for (int I = 0; I < 20000; ++I) Arguments += " x";
  StartProcess("C:\\Program Files\\App\\app.exe" + Arguments, SW_SHOWNORMAL);
  ASSERT_EQ(Fake.Creates.size(), 1u);
  EXPECT_EQ(Fake.Creates[0].CommandLine, "\"C:\\Program Files\\App\\app.exe\"" + Arguments);
  EXPECT_LE(Fake.FileLookups, 2 * MAX_PATH);
}

}  // namespace
