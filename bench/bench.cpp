// Measures the watchdog beside the limits of its job, each figure in the same run as its
// references, and prints one table: the Linux rows, then the Windows rows under Wine.
// bench [--short]: exits 1 when a row of its table is not sane (see Row).
// bench --peers DATA: the same target under other supervisors, one row each; the latencies
// also go to the file DATA, for the picture.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/measure.h"

namespace {

void Machine() {
  utsname Name{};
  uname(&Name);
  std::string Model = "unknown processor";
  std::istringstream Info(ReadText("/proc/cpuinfo"));
  for (std::string Line; std::getline(Info, Line);)
    if (Line.rfind("model name", 0) == 0) {
      Model = Line.substr(Line.find(':') + 2);
      break;
    }
  const std::time_t Now = std::time(nullptr);
  char Date[32];
  std::strftime(Date, sizeof Date, "%Y-%m-%d", std::gmtime(&Now));
  std::printf("%s, %s, %ld cores, Linux %s\n\n", Date, Model.c_str(), sysconf(_SC_NPROCESSORS_ONLN), Name.release);
}

}  // namespace

int main(int argc, char** argv) {
  const bool Short = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const Settings Run = Short ? Settings{.Rounds = 1,
                                        .CyclesPerRound = 5,
                                        .RateSeconds = 0.2,
                                        .WaitSeconds = 1,
                                        .LookupRepeats = 5,
                                        .ExtraProcesses = 50}
                             : Settings{.Rounds = 5,
                                        .CyclesPerRound = 20,
                                        .RateSeconds = 1.0,
                                        .WaitSeconds = 10,
                                        .LookupRepeats = 60,
                                        .ExtraProcesses = 1000};
  // Each row as soon as it is measured, to a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char Template[] = "/tmp/watchdog-bench-XXXXXX";
  if (mkdtemp(Template) == nullptr) return 1;
  Folder = Template;
  const std::string Target = Folder + "/target";
  std::ofstream(Target, std::ios::binary) << std::ifstream(TARGET_PROGRAM, std::ios::binary).rdbuf();
  chmod(Target.c_str(), 0755);
  const Contenders Who{{{WATCHDOG_PROGRAM, Target}, "watchdog"},
                       {{BARE_PROGRAM, "--scan", Target}, "bare launcher + scan (job's limit)"},
                       {{BARE_PROGRAM, Target}, "bare launcher (the floor)"}};

  Machine();
  if (argc > 2 && std::strcmp(argv[1], "--peers") == 0) {
    PeerTable(Who, Target, argv[2]);
  } else {
    std::printf("| %-58s | %-10s | %-10s | %-5s | %-7s | %-6s |\n", "Measure", "watchdog", "reference", "ratio",
                "target", "result");
    std::printf("|%s|------------|------------|-------|---------|--------|\n", std::string(60, '-').c_str());
    LinuxRows(Who, Run);
    if (!Short) WindowsRows(Run);
  }
  std::filesystem::remove_all(Folder);
  return TableIsSane() ? 0 : 1;
}
