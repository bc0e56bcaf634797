// The supervision cycle alone: the command line, the lookup, the launch and the platform are
// doubles defined here, which the linker takes instead of the real ones, so no cycle really
// pauses.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "app/uSupervision.h"
#include "process/uProcess.h"
#include "tests/case_name.h"

namespace {

struct World {
  std::string CommandLine = "watchdog.exe";
  bool CommandLineFault = false;   // reading it fails, as with exhausted memory
  std::deque<ProcessId> Listed;    // what each lookup finds; 0 once used up
  bool OpenSucceeds = true;
  bool StartSucceeds = true;
  int LookupsBeforeFault = -1;     // a lookup past this many throws, as exhausted memory would
  std::vector<std::string> Calls;
  int OpenHandles = 0;
  std::uintptr_t NextHandle = 0x100;
};

World Fake;
constexpr DWORD OwnId = 4242;

HANDLE NewFakeHandle() {
  ++Fake.OpenHandles;
  return reinterpret_cast<HANDLE>(Fake.NextHandle++);
}

// One call as text: its name and arguments, separated by spaces.
template <typename... Parts>
void Record(const char* Call, const Parts&... Arguments) {
  std::string Line = Call;
  ((Line += ' ', Line += Arguments), ...);
  Fake.Calls.push_back(Line);
}

std::string Name(HANDLE Handle) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "h%zu", static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(Handle)));
  return Text;
}

}  // namespace

ProcessId FindProcessByExeName(std::string_view Name) {
  if (Fake.LookupsBeforeFault-- == 0) throw std::bad_alloc();
  Record("find", std::string(Name));
  if (Fake.Listed.empty()) return 0;
  const ProcessId Id = Fake.Listed.front();
  Fake.Listed.pop_front();
  return Id;
}

ProcessHandle StartProcess(std::string CommandLine, WORD ShowCommand) {
  Record("start", CommandLine, std::to_string(ShowCommand));
  return Fake.StartSucceeds ? NewFakeHandle() : nullptr;
}

extern "C" LPSTR WINAPI GetCommandLineA() {
  if (Fake.CommandLineFault) throw std::bad_alloc();
  return Fake.CommandLine.data();
}

extern "C" HANDLE WINAPI OpenProcess(DWORD Access, BOOL Inherit, DWORD Id) {
  Record("open", std::to_string(Id), std::to_string(Access), std::to_string(Inherit));
  return Fake.OpenSucceeds ? NewFakeHandle() : nullptr;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  Record("wait", Name(Handle), std::to_string(Milliseconds));
  return WAIT_OBJECT_0;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE Handle) {
  Record("close", Name(Handle));
  --Fake.OpenHandles;
  return TRUE;
}

extern "C" void WINAPI Sleep(DWORD Milliseconds) { Record("sleep", std::to_string(Milliseconds)); }

extern "C" DWORD WINAPI GetCurrentProcessId() { return OwnId; }

namespace {

struct CycleCase {
  std::string Name;
  ProcessId Listed;
  bool OpenSucceeds;
  bool StartSucceeds;
  std::vector<std::string> Calls;
};

class Cycle : public testing::TestWithParam<CycleCase> {
 protected:
  void SetUp() override { Fake = World{}; }
};

TEST_P(Cycle, DoesOneSearchThenOneWaitOrPause) {
  const auto& Case = GetParam();
  Fake.Listed = {Case.Listed};
  Fake.OpenSucceeds = Case.OpenSucceeds;
  Fake.StartSucceeds = Case.StartSucceeds;
  SuperviseOnce("C:\\Apps\\Tool.exe", "Tool.exe");
  EXPECT_EQ(Fake.Calls, Case.Calls);
  EXPECT_EQ(Fake.OpenHandles, 0) << "every handle released";
}

INSTANTIATE_TEST_SUITE_P(
    Supervision, Cycle,
    testing::ValuesIn(std::vector<CycleCase>{
        {"AdoptsListedProcess", 77, true, true,
         {"find Tool.exe", "open 77 1048576 0", "wait h256 4294967295", "close h256"}},
        {"LaunchesWhenNoneListed", 0, true, true,
         {"find Tool.exe", "start C:\\Apps\\Tool.exe 1", "wait h256 4294967295", "close h256"}},
        {"FailedOpenPausesAndLaunchesNothing", 77, false, true,
         {"find Tool.exe", "open 77 1048576 0", "sleep 10000"}},
        {"FailedLaunchPauses", 0, true, false, {"find Tool.exe", "start C:\\Apps\\Tool.exe 1", "sleep 10000"}},
        {"OwnProcessIsNeverWaitedOn", OwnId, true, true, {"find Tool.exe", "sleep 10000"}},
    }),
    CaseName<CycleCase>);

class Run : public testing::Test {
 protected:
  void SetUp() override { Fake = World{}; }
};

TEST_F(Run, NoArgumentEndsAtOnceWithZero) {
  for (const char* Line : {"watchdog.exe", "watchdog.exe   ", "watchdog.exe \"\"", ""}) {
    Fake = World{};
    Fake.CommandLine = Line;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunWatchdog(), 0) << Line;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Fake.Calls.empty()) << Line;
  }
}

TEST_F(Run, WaitIsFollowedAtOnceByTheNextSearchUntilAFault) {
  Fake.Listed = {0, 77, 0};
  Fake.StartSucceeds = true;
  Fake.LookupsBeforeFault = 3;
  Fake.CommandLine = "wd \"C:\\My Apps\\Tool.exe\" ignored";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWatchdog(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "std::bad_alloc\n");
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{
                            "find Tool.exe", "start C:\\My Apps\\Tool.exe 1", "wait h256 4294967295", "close h256",
                            "find Tool.exe", "open 77 1048576 0", "wait h257 4294967295", "close h257",
                            "find Tool.exe", "start C:\\My Apps\\Tool.exe 1", "wait h258 4294967295", "close h258"}));
  EXPECT_EQ(Fake.OpenHandles, 0);
}

// The fault comes before the first search, yet it is reported in the same way as one in the middle
// of supervision.
TEST_F(Run, FaultWhileReadingTheCommandLineIsReportedWithOne) {
  Fake.CommandLineFault = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWatchdog(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "std::bad_alloc\n");
  EXPECT_TRUE(Fake.Calls.empty());
}

TEST_F(Run, EmptySearchKeyAdoptsNothing) {
  Fake.Listed = {77};
  Fake.LookupsBeforeFault = 0;  // any lookup at all would end the run
  Fake.StartSucceeds = false;
  SuperviseOnce("C:\\Apps\\", "");
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"start C:\\Apps\\ 1", "sleep 10000"}));
}

TEST_F(Run, SearchKeyIsTheFileNamePartOfTheWholeArgument) {
  Fake.LookupsBeforeFault = 1;
  Fake.StartSucceeds = false;
  Fake.CommandLine = "wd \"C:\\a\\app.exe -x D:dir\\log\"";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWatchdog(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"find log", "start C:\\a\\app.exe -x D:dir\\log 1", "sleep 10000"}));
}

}  // namespace
