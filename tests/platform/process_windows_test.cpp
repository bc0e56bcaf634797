// Lookup and launch against real Windows processes: what Windows alone has, names with and
// without ".exe" in any letter case, show commands and consoles. What holds on every platform
// is in process_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/process_fixture.h"
#include "tests/support/case_name.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

// The target with a name of its own: a listing of Windows holds names alone.
class NamedTarget : public Processes {
 protected:
  std::string Name = UniqueProgramName("Tool");
  std::string Target = CopyTarget(Name);
};

struct LookupCase {
  std::string Name;
  std::string Key = {};  // of the target's file "{name}", and "{stem}", it without ".exe"
  bool Found = {};
  bool OtherAsciiCase = false;  // the key with a-z made A-Z
};

class Lookup : public NamedTarget, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheRunningTargetByName) {
  Guard.Start({Target});
  const unsigned long Pid = AwaitLoggedStart(Target, 1);
  std::string Key = Filled(GetParam().Key, {{"{name}", Name}, {"{stem}", Name.substr(0, Name.size() - 4)}});
  if (GetParam().OtherAsciiCase) Key = UpperAscii(Key);
  EXPECT_EQ(FindProcessByExeName(Key), GetParam().Found ? Pid : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    testing::ValuesIn(std::vector<LookupCase>{
        {.Name = "FileName", .Key = "{name}", .Found = true},
        {.Name = "FileNameInOtherAsciiCase", .Key = "{name}", .Found = true, .OtherAsciiCase = true},
        {.Name = "WithoutExtensionInOtherAsciiCase", .Key = "{stem}", .OtherAsciiCase = true},
        {.Name = "Prefix", .Key = "Tool"},
        // The lookup compares the name it is given; the key the watchdog gives it for a path
        // without ".exe" has the ".exe" its launch adds (process_test's ProgramText).
        {.Name = "WithoutExtension", .Key = "{stem}"},
        {.Name = "TrailingDot", .Key = "{name}."},
        {.Name = "Empty"},
    }),
    CaseName<LookupCase>);
// clang-format on

// What the started program reports of its start. Wine 8 gives every program normal priority
// whatever CreateProcessA asks, so a wrong priority class is caught on Linux, not here.
TEST_F(NamedTarget, StartedProgramGetsTheShowCommandOurConsoleAndOnlyInheritableHandles) {
  // A console of our own, so that sharing it can be told from having none or a new one.
  const ConsoleOfOurOwn OwnConsole;
  ASSERT_TRUE(OwnConsole.Made);
  SECURITY_ATTRIBUTES Inheritable{sizeof Inheritable, nullptr, TRUE};
  const HANDLE Shared = CreateEventA(&Inheritable, TRUE, FALSE, nullptr);
  const HANDLE Private = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char Values[64];
  std::snprintf(Values, sizeof Values, "%llx %llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Shared)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Private)));
  SetEnvironmentVariableA("TARGET_SIGNAL", Values);
  const HANDLE Process = Start(Target, Target);
  SetEnvironmentVariableA("TARGET_SIGNAL", nullptr);
  ASSERT_NE(Process, nullptr);
  const std::string Report = ReadStarts(Target).back().Given;
  EXPECT_NE(Report.find("flags=1 show=1 priority=20 "), std::string::npos) << Report;
  std::set<std::string> Attached;
  std::istringstream Console(Report.substr(Report.find("console=") + 8));
  for (std::string Pid; std::getline(Console, Pid, ',');) Attached.insert(Pid);
  EXPECT_EQ(Attached, (std::set<std::string>{std::to_string(GetCurrentProcessId()), std::to_string(Started.back())}))
      << Report;
  EXPECT_EQ(WaitForSingleObject(Shared, 0), WAIT_OBJECT_0) << "an inheritable handle reaches it";
  EXPECT_EQ(WaitForSingleObject(Private, 0), WAIT_TIMEOUT) << "no other handle does";
  CloseHandle(Shared);
  CloseHandle(Private);
  CloseHandle(Process);
  // The console stays: without one, each program the later tests start would get a new
  // console of its own, which doubles what a start costs under Wine.
}

}  // namespace
