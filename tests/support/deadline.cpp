#include "tests/support/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/processes.h"

namespace {

// The step and the case, read by the watcher while the case writes them: a spin lock, since
// the Windows toolchain's thread model has no std::mutex.
std::atomic_flag Busy = ATOMIC_FLAG_INIT;
char CaseName[256];
char StepText[1024];
std::atomic<long long> CaseStarted{0};  // in ms of the steady clock; 0 while no case runs

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Keep(char* To, std::size_t Size, const std::string& Text) {
  while (Busy.test_and_set(std::memory_order_acquire)) {
  }
  std::snprintf(To, Size, "%s", Text.c_str());
  Busy.clear(std::memory_order_release);
}

long long SecondsFrom(const char* Variable, long long Otherwise) {
  const char* Text = std::getenv(Variable);
  return Text != nullptr && *Text != '\0' ? std::strtoll(Text, nullptr, 10) : Otherwise;
}

void Watch() {
  const long long CaseLimit = SecondsFrom("CASE_DEADLINE_SECONDS", 100) * 1000;
  const long long RunLimit = SecondsFrom("RUN_DEADLINE_SECONDS", 0) * 1000;
  const long long RunStarted = NowMs();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long Started = CaseStarted.load();
    const long long Now = NowMs();
    const bool CasePast = CaseLimit > 0 && Started != 0 && Now - Started > CaseLimit;
    const bool RunPast = RunLimit > 0 && Now - RunStarted > RunLimit;
    if (!CasePast && !RunPast) continue;
    while (Busy.test_and_set(std::memory_order_acquire)) {
    }
    std::printf("\n[ STALLED  ] %s blocked past %s deadline of %lld s, in step: %s\n", CaseName,
                CasePast ? "its" : "the run's", (CasePast ? CaseLimit : RunLimit) / 1000, StepText);
    std::printf("[ STALLED  ] every process this suite started is ended, and the suite with them\n");
    std::fflush(stdout);
    EndAllWeStarted();
    EndThisProcess(1);
  }
}

class Deadline : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& Info) override {
    Keep(CaseName, sizeof CaseName, std::string(Info.test_suite_name()) + "." + Info.name());
    Step("setting the case up");
    CaseStarted = NowMs();
  }
  void OnTestEnd(const testing::TestInfo&) override { CaseStarted = 0; }
};

// Before main, in every suite that starts processes. A throw while it is made ends the test
// program: nothing to catch it for.
const bool Installed = [] {  // NOLINT(cert-err58-cpp)
  testing::UnitTest::GetInstance()->listeners().Append(new Deadline);
  RunBeside(Watch);
  return true;
}();

}  // namespace

void Step(const std::string& What) { Keep(StepText, sizeof StepText, What); }
