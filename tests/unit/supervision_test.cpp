// The supervision cycle, the lookup and the launch together, over the platform double: every
// call to the platform is seen, and no cycle really starts anything or pauses.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/uSupervision.h"
#include "process/uProcess.h"
#include "tests/support/case_name.h"
#include "tests/unit/platform_double.h"

namespace {

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

using Calls = std::vector<std::string>;

struct CycleCase {
  std::string Name;
  std::deque<std::vector<FakeProcess>> Listings = {};  // the search's, then any taken after the open
  bool OpenSucceeds = {};
  bool StartSucceeds = {};
  Calls Expected = {};
  std::set<int> RefusedListings = {};
  std::deque<int> SessionEnding = {};  // what Windows says of the session, in turn
};

class Cycle : public testing::TestWithParam<CycleCase> {
 protected:
  void SetUp() override { Fake = FakeWorld{}; }
};

TEST_P(Cycle, DoesOneSearchThenOneWaitOrPause) {
  const auto& Case = GetParam();
  Fake.Listings = Case.Listings;
  Fake.OpenSucceeds = Case.OpenSucceeds;
  Fake.StartSucceeds = Case.StartSucceeds;
  Fake.RefusedListings = Case.RefusedListings;
  Fake.SessionEnding = Case.SessionEnding;
  SuperviseOnce("C:\\Apps\\Tool.exe", "Tool.exe");
  EXPECT_EQ(Fake.Calls, Case.Expected);
  EXPECT_EQ(Fake.OpenHandles, 0) << "every handle released";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Supervision, Cycle,
    testing::ValuesIn(std::vector<CycleCase>{
        {.Name = "AdoptsListedProcessStillListedOnceOpen",
         .Listings = {{{4, "System"}, {77, "D:\\Other\\TOOL.EXE"}, {78, "Tool.exe"}}, {{4, "System"}, {77, "tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing list2", "close list2", "wait proc77 INFINITE", "close proc77"}},
        {.Name = "IdTakenByAnotherProgramIsNotWaitedOnAndTheSearchFollowsAtOnce",
         .Listings = {{{77, "Tool.exe"}}, {{77, "Other.exe"}, {78, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing list2", "close list2", "close proc77"}},
        {.Name = "CopyEndedSinceTheSearchIsNotWaitedOn",
         .Listings = {{{77, "Tool.exe"}}, {{4, "System"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing list2", "close list2", "close proc77"}},
        {.Name = "CopyEndedSinceTheSearchWhileAnotherIsListedIsNotWaitedOn",
         .Listings = {{{77, "Tool.exe"}}, {{4, "System"}, {78, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing list2", "close list2", "close proc77"}},
        // A refused listing proves nothing: what the search listed is waited on, never left
        // for a search again at once, which would spin as long as listings are refused.
        {.Name = "RefusedConfirmingListingWaitsOnWhatTheSearchListed",
         .Listings = {{{77, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing refused", "wait proc77 INFINITE", "close proc77"},
         .RefusedListings = {2}},
        {.Name = "RefusedFirstListingLaunches",
         .Listings = {{{77, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing refused", "create C:\\Apps\\Tool.exe", "close thread1", "wait new1 INFINITE", "close new1"},
         .RefusedListings = {1}},
        {.Name = "LaunchesWhenNoneListedAndListsNoMore",
         .Listings = {{{4, "System"}, {77, "Tool.exe.old"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "create C:\\Apps\\Tool.exe", "close thread1", "wait new1 INFINITE", "close new1"}},
        {.Name = "FailedOpenPausesAndLaunchesNothing",
         .Listings = {{{77, "Tool.exe"}}},
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "sleep RetryDelay"}},
        {.Name = "FailedLaunchPauses",
         .OpenSucceeds = true,
         .Expected = {"listing list1", "close list1", "create C:\\Apps\\Tool.exe", "sleep RetryDelay"}},
        {.Name = "OwnProcessIsNeverWaitedOn",
         .Listings = {{{4242, "Tool.exe"}, {77, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "sleep RetryDelay"}},
        {.Name = "ListedCopyIsAdoptedWhileTheSessionEnds",
         .Listings = {{{77, "Tool.exe"}}, {{77, "Tool.exe"}}},
         .OpenSucceeds = true,
         .StartSucceeds = true,
         .Expected = {"listing list1", "close list1", "open 77 SYNCHRONIZE 0", "listing list2", "close list2", "wait proc77 INFINITE", "close proc77"},
         .SessionEnding = {1}},
    }),
    CaseName<CycleCase>);
// clang-format on

class Run : public testing::Test {
 protected:
  void SetUp() override { Fake = FakeWorld{}; }

  // Runs the watchdog until the script of its world ends, the one way out of its endless cycle
  // here, which it reports as a fault it does not know.
  static void RunToTheScriptsEnd() {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunWatchdog(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown fault\n") << "the run ended before its script";
  }
};

TEST_F(Run, NoArgumentEndsAtOnceWithZero) {
  for (const char* Line : {"watchdog.exe", "watchdog.exe   ", "watchdog.exe \"\"", ""}) {
    Fake = FakeWorld{};
    Fake.CommandLine = Line;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunWatchdog(), 0) << Line;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Fake.Calls.empty()) << Line;
  }
}

TEST_F(Run, WaitIsFollowedAtOnceByTheNextSearchUntilAFault) {
  Fake.Listings = {{}, {{77, "tool.exe"}}, {{77, "tool.exe"}}, {}};
  Fake.ListingsBeforeEnd = 4;
  Fake.EndsInAFault = true;
  Fake.CommandLine = "wd \"C:\\My Apps\\Tool.exe\" ignored";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWatchdog(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "std::bad_alloc\n");
  EXPECT_EQ(Fake.Calls, (Calls{"errormode 0x3",
                               "listing list1",
                               "close list1",
                               "create C:\\My Apps\\Tool.exe",
                               "close thread1",
                               "wait new1 INFINITE",
                               "close new1",  //
                               "listing list2",
                               "close list2",
                               "open 77 SYNCHRONIZE 0",
                               "listing list3",
                               "close list3",
                               "wait proc77 INFINITE",
                               "close proc77",  //
                               "listing list4",
                               "close list4",
                               "create C:\\My Apps\\Tool.exe",
                               "close thread2",
                               "wait new2 INFINITE",
                               "close new2"}));
  EXPECT_EQ(Fake.OpenHandles, 0);
}

// Before anything is started, the error mode the program will inherit: the one the watchdog
// inherited, and a crash that ends the program at once instead of waiting in a dialog.
TEST_F(Run, CrashDialogIsOffBeforeTheFirstStartAndTheRestOfTheModeKept) {
  Fake.CommandLine = "wd C:\\app.exe";
  Fake.ListingsBeforeEnd = 1;
  RunToTheScriptsEnd();
  EXPECT_EQ(Fake.Calls, (Calls{"errormode 0x3", "listing list1", "close list1", "create C:\\app.exe", "close thread1",
                               "wait new1 INFINITE", "close new1"}));
  EXPECT_EQ(Fake.ErrorMode, static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));
}

// While Windows says the session is ending (a sign-out, a shutdown) nothing is started: each
// cycle pauses as after a refused start; once the ending is cancelled, the next cycle starts
// the program.
TEST_F(Run, NothingIsStartedWhileTheSessionEndsAndTheProgramIsStartedOnceTheEndingIsCancelled) {
  Fake.CommandLine = "wd C:\\app.exe";
  Fake.SessionEnding = {1, 1, 0};
  Fake.ListingsBeforeEnd = 3;
  RunToTheScriptsEnd();
  EXPECT_EQ(Fake.Calls, (Calls{"errormode 0x3", "listing list1", "close list1", "session ending", "sleep RetryDelay",
                               "listing list2", "close list2", "session ending", "sleep RetryDelay",  //
                               "listing list3", "close list3", "create C:\\app.exe", "close thread1",
                               "wait new1 INFINITE", "close new1"}));
  EXPECT_EQ(Fake.OpenHandles, 0);
}

TEST_F(Run, FaultWhileReadingTheCommandLineIsReportedWithOne) {
  Fake.CommandLineFault = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWatchdog(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "std::bad_alloc\n");
  EXPECT_TRUE(Fake.Calls.empty());
}

TEST_F(Run, EmptySearchKeyAdoptsNothing) {
  Fake.Listings = {{{77, "C:\\Apps\\"}}};
  Fake.StartSucceeds = false;
  SuperviseOnce("C:\\Apps\\", "");
  EXPECT_EQ(Fake.Calls, (Calls{"create C:\\Apps\\", "sleep RetryDelay"}));
}

struct KeyCase {
  std::string Name;
  std::string Given = {};  // the watchdog's argument
  std::set<std::string> Files = {};
  std::deque<std::vector<FakeProcess>> Listings = {};
  Calls Expected = {};
};

class Key : public testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override { Fake = FakeWorld{}; }
};

// The key of a path alone is the listed name of the file the launch starts, ".exe" added as the
// launch adds it, folders written with "/" left out: a copy of that file is adopted. Arguments
// after the file name no listed program: a copy of an interpreter running another script, or
// none, is left alone, and the program is started at once. A text that names no file is
// searched for by its own file-name part. Asked anew for each search: the file may come or go.
TEST_P(Key, NamesTheRunningCopyOfAPathAloneAndNoneWhereArgumentsFollow) {
  Fake.Files = GetParam().Files;
  Fake.Listings = GetParam().Listings;
  SuperviseOnce(GetParam().Given, CurrentSearchKey(GetParam().Given));
  EXPECT_EQ(Fake.Calls, GetParam().Expected);
  EXPECT_EQ(Fake.OpenHandles, 0);
}

Calls AdoptsCopy77() {
  return {"listing list1", "close list1",          "open 77 SYNCHRONIZE 0", "listing list2",
          "close list2",   "wait proc77 INFINITE", "close proc77"};
}

Calls StartsAtOnce(const std::string& CommandLine) {
  return {"create " + CommandLine, "close thread1", "wait new1 INFINITE", "close new1"};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Supervision, Key,
    testing::ValuesIn(std::vector<KeyCase>{
        {.Name = "InterpreterWithAScriptStartsItBesideAnotherCopyOfTheInterpreter",
         .Given = "C:\\Python\\python.exe C:\\App\\app.py",
         .Files = {"C:\\Python\\python.exe", "C:\\App\\app.py"},
         .Listings = {{{77, "python.exe"}}, {{77, "python.exe"}}},
         .Expected = StartsAtOnce("\"C:\\Python\\python.exe\" C:\\App\\app.py")},
        {.Name = "PathWithoutExtensionAndArgumentsStartsBesideACopy",
         .Given = "C:/App/app -x",
         .Files = {"C:\\App\\app.exe"},
         .Listings = {{{77, "APP.EXE"}}, {{77, "APP.EXE"}}},
         .Expected = StartsAtOnce("\"C:/App/app.exe\" -x")},
        {.Name = "PathAloneWithoutExtensionAdoptsTheCopyOfTheFileTheLaunchStarts",
         .Given = "C:/App/app",
         .Files = {"C:\\App\\app.exe"},
         .Listings = {{{76, "app"}, {77, "APP.EXE"}}, {{77, "APP.EXE"}}},
         .Expected = AdoptsCopy77()},
        // Trailing blanks carry no argument: the path is the program's alone.
        {.Name = "PathWithTrailingBlanksAdopts",
         .Given = "C:\\App\\app.exe \t ",
         .Files = {"C:\\App\\app.exe"},
         .Listings = {{{77, "APP.EXE"}}, {{77, "APP.EXE"}}},
         .Expected = AdoptsCopy77()},
        {.Name = "MissingProgramAloneAdoptsByItsFileNamePartAsWritten",
         .Given = "C:\\App\\app",
         .Listings = {{{78, "APP.EXE"}, {77, "APP"}}, {{77, "APP"}}},
         .Expected = AdoptsCopy77()},
        {.Name = "MissingProgramWithArgumentsAdoptsByTheFileNamePartOfTheWholeText",
         .Given = "C:\\a\\app.exe -x D:dir\\log",
         .Listings = {{{78, "app.exe"}, {77, "C:\\logs\\LOG"}}, {{77, "C:\\logs\\LOG"}}},
         .Expected = AdoptsCopy77()},
    }),
    CaseName<KeyCase>);
// clang-format on

// Windows gives "?" or a look-alike for a character its ANSI code page lacks: the full-width
// "a" comes as "a", and the path then names another program.
TEST_F(Run, PathTheCommandLineCouldNotCarryIsNeitherAdoptedNorStarted) {
  const std::vector<std::pair<std::string, std::u16string>> Given = {{"wd C:\\w\\app.exe", u"wd C:\\w\\\uff41pp.exe"},
                                                                     {"wd C:\\w\\?.exe", u"wd C:\\w\\\u8868.exe"}};
  for (const auto& [Ansi, Wide] : Given) {
    Fake = FakeWorld{};
    Fake.CommandLine = Ansi;
    Fake.WideCommandLine = Wide;
    Fake.Listings = {{{77, "app.exe"}, {78, "?.exe"}}};
    Fake.SleepsBeforeEnd = 3;
    Fake.ListingsBeforeEnd = 0;  // any lookup at all ends the run
    RunToTheScriptsEnd();
    EXPECT_EQ(Fake.Calls, (Calls{"errormode 0x3", "sleep RetryDelay", "sleep RetryDelay", "sleep RetryDelay"}))
        << Fake.CommandLine;
  }
}

TEST_F(Run, PathWrittenInTheCodePageIsSupervised) {
  Fake.CommandLine = "wd C:\\w\\caf\xe9.exe";
  Fake.WideCommandLine = u"wd C:\\w\\caf\u00e9.exe";
  Fake.Listings = {{{77, "CAF\xe9.EXE"}}, {{77, "CAF\xe9.EXE"}}};
  Fake.ListingsBeforeEnd = 2;
  RunToTheScriptsEnd();
  EXPECT_EQ(Fake.Calls, (Calls{"errormode 0x3", "listing list1", "close list1", "open 77 SYNCHRONIZE 0",
                               "listing list2", "close list2", "wait proc77 INFINITE", "close proc77"}));
}

}  // namespace
