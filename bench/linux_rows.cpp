// The Linux rows: relaunches beside the job's limit and the floor, the lookup beside a bare
// scan of /proc, the idle cost, and all again with a thousand more processes.
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/measure.h"
#include "bench/scan.h"
#include "bench/walk.h"
#include "process/uProcess.h"

namespace {

std::size_t ProcEntries() {
  std::size_t Count = 0;
  DIR* Proc = opendir("/proc");
  while (const dirent* Entry = readdir(Proc)) Count += Entry->d_name[0] >= '1' && Entry->d_name[0] <= '9';
  closedir(Proc);
  return Count;
}

// One whole lookup beside a bare scan of every /proc entry, and each per process it looks at:
// the listing must grow no faster than the scan. The kernel's threads are in /proc but not
// in the listing.
void LookupRows(const Settings& Run, const std::string& Load, const char* Target, double Most) {
  std::vector<double> Ours, Limit;
  const std::size_t Listed = WalkListing(), Entries = ProcEntries();
  for (int I = 0; I < Run.LookupRepeats; ++I) {
    Ours.push_back(Nanoseconds([] { FindProcessByExeName("bench: no such program"); }));
    Limit.push_back(Nanoseconds([] { ScanProc(); }));
  }
  const double Lookup = Percentile(Ours, 0.5), Scan = Percentile(Limit, 0.5);
  Row(Load + ": lookup (" + std::to_string(Listed) + " listed, " + std::to_string(Entries) + " in /proc)",
      Microseconds(Lookup), Microseconds(Scan), Number(Lookup / Scan, "%.2f"), Target, Verdict(Lookup / Scan <= Most));
  const double PerListed = Lookup / static_cast<double>(Listed), PerEntry = Scan / static_cast<double>(Entries);
  Row(Load + ": lookup per listed process, scan per /proc entry", Number(PerListed / 1000, "%.2f us"),
      Number(PerEntry / 1000, "%.2f us"), Number(PerListed / PerEntry, "%.2f"), "", "");
}

void WaitingRows(const Contenders& Who, const Settings& Run) {
  const IdleCost Cost = Idle(Who.Watchdog, Run.WaitSeconds);
  const IdleCost Floor = Idle(Who.Floor, 0);
  IdleRows(Cost, "", Run.WaitSeconds);
  // What ships, in each form and in each locale a user may start it in: the locale's data is
  // loaded at start. The installed package's programs where it is installed, the build's
  // (static, and linked with the shared C library) otherwise.
  const std::string Target = Who.Watchdog.Argv.back();
  const bool Installed =
      access("/usr/bin/procwatchdog", X_OK) == 0 && access("/usr/bin/procwatchdog-static", X_OK) == 0;
  const std::vector<std::pair<std::string, std::string>> Forms =
      Installed
          ? std::vector<std::pair<std::string, std::string>>{{"/usr/bin/procwatchdog", "procwatchdog"},
                                                             {"/usr/bin/procwatchdog-static", "procwatchdog-static"}}
          : std::vector<std::pair<std::string, std::string>>{{WATCHDOG_SHARED_PROGRAM, "shared build"},
                                                             {WATCHDOG_PROGRAM, "static build"}};
  for (const auto& [Program, Form] : Forms) {
    bool Failed = false;  // a form that never started is not run again
    for (const char* Locale : {"C", "C.UTF-8", "ja_JP.UTF-8"}) {
      const std::string Where = " while waiting, " + Form + ", LC_ALL=" + Locale;
      if (const locale_t Loaded = newlocale(LC_ALL_MASK, Locale, nullptr); Loaded != nullptr) {
        freelocale(Loaded);
      } else {
        Row("Resident set" + Where, "no such locale", "", "", "", "");
        continue;
      }
      const IdleCost Cost = Failed
                                ? IdleCost{-1, -1, -1, -1, false}
                                : Idle({{"/usr/bin/env", std::string("LC_ALL=") + Locale, Program, Target}, Form}, 0);
      Failed = !Cost.Started;
      if (!Cost.Started || !Floor.Started) {
        for (const char* Measure : {"Resident set (VmHWM)", "Proportional set (Pss)"})
          Row(Measure + Where, Cost.Started ? "" : NeverStarted, Floor.Started ? "" : NeverStarted, "", "", "");
        continue;
      }
      const auto KiB = [](long long Value) { return std::to_string(Value) + " KiB"; };
      const auto Ratio = [](long long Ours, long long Reference) {
        return Number(static_cast<double>(Ours) / static_cast<double>(Reference), "%.2f");
      };
      Row("Resident set (VmHWM)" + Where, KiB(Cost.PeakKiB), KiB(Floor.PeakKiB), Ratio(Cost.PeakKiB, Floor.PeakKiB), "",
          "");
      // The target is on what it costs the machine: the pages of the C and C++ libraries and of
      // the locale's data that the shared build maps are shared with every process that maps them.
      Row("Proportional set (Pss)" + Where, KiB(Cost.ProportionalKiB), KiB(Floor.ProportionalKiB),
          Ratio(Cost.ProportionalKiB, Floor.ProportionalKiB), "<= 1024", Verdict(Cost.ProportionalKiB <= 1024));
    }
  }
}

void SizeRow() {
  struct stat Status;
  const bool Built = stat(WIN32_FOLDER "/watchdog.exe", &Status) == 0;
  Row("32-bit watchdog.exe on disk", Built ? std::to_string(Status.st_size / 1024) + " KiB" : "not built", "", "", "",
      "");
}

}  // namespace

void LinuxRows(const Contenders& Who, const Settings& Run) {
  RelaunchRows(Who, Run, "Ordinary load: ", true, Run.RateSeconds);
  LookupRows(Run, "Ordinary load", "<= 1.00", 1.00);
  WaitingRows(Who, Run);
  // Built in steps: GCC 12 warns falsely (-Wrestrict) on "+" + std::to_string(...).
  std::string Loaded = std::to_string(Run.ExtraProcesses);
  Loaded.insert(0, 1, '+');
  Loaded += " idle processes";
  // Idle copies under another path, so that the watchdog never adopts one.
  const std::string IdlePath = Folder + "/idle";
  std::ofstream(IdlePath, std::ios::binary) << std::ifstream(TARGET_PROGRAM, std::ios::binary).rdbuf();
  chmod(IdlePath.c_str(), 0755);
  std::vector<pid_t> Idle;
  Idle.reserve(static_cast<std::size_t>(Run.ExtraProcesses));
  for (int I = 0; I < Run.ExtraProcesses; ++I) Idle.push_back(Spawn({IdlePath}, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RelaunchRows(Who, Run, Loaded + ": ", true, Run.RateSeconds);
  LookupRows(Run, Loaded, "<= 1.05", 1.05);
  for (pid_t Pid : Idle) EndGroup(Pid);
  SizeRow();
}
