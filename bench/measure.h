// What every part of the benchmark measures with: runs of a launcher keeping the benchmark
// target alive, the target's event log, idle cost, and the table's rows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

struct Settings {
  int Rounds;          // runs of each launcher, alternated
  int CyclesPerRound;  // relaunches measured per run
  double RateSeconds;  // per run, for the back-to-back rate
  int WaitSeconds;     // while the target keeps running
  int LookupRepeats;
  int ExtraProcesses;  // the idle processes of the loaded rows
};

extern std::string Folder;  // scratch space for the logs

// A program that keeps the target running, started with Argv.
struct Launcher {
  std::vector<std::string> Argv;
  std::string Name;
  bool UnderWine = false;
};

// The watchdog and its two references: the limit of its job (a loop that looks at every
// listed process before each start) and the floor (a loop that only starts and waits).
struct Contenders {
  Launcher Watchdog, JobLimit, Floor;
};

// Starts Argv in a process group of its own, our environment less BENCH_* plus Environment.
pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
            const std::string& Output = "/dev/null");
// Kills a launcher with all it started, and reaps them.
void EndGroup(pid_t Leader);
std::string ReadText(const std::string& Path);
// A field of /proc/PID/status, or of another file of its lines, in its unit; -1 where it is none.
long long StatusField(pid_t Pid, const std::string& Name, const std::string& File = "status");
// A Linux path as a program under Wine names it: Z: is the root.
std::string WinePath(std::string Path);

// Every measurement ends by a deadline: a launcher that starts or relaunches nothing gives no
// figure, its rows say so in its place, and the run fails.

// From the end of one copy to the start of the next one's main, in nanoseconds. Each copy
// runs Hold milliseconds; none when the launcher never relaunches before Deadline.
std::vector<double> Latencies(const Launcher& Who, int Cycles, const std::string& Hold = "20",
                              std::chrono::milliseconds Deadline = std::chrono::seconds(60));
double RelaunchesPerSecond(const Launcher& Who, double Seconds);
// The latencies of each launcher, their runs alternated round by round; a launcher whose run
// gave none is not run again.
std::vector<std::vector<double>> AlternatedLatencies(const std::vector<Launcher>& Who, const Settings& Run);
// The back-to-back rate of each launcher, their runs alternated, averaged over the rounds; 0 for
// one that relaunched nothing in a run, which is not run again.
std::vector<double> AlternatedRates(const std::vector<Launcher>& Who, const Settings& Run, double Seconds);

struct IdleCost {
  // PeakKiB counts every page it maps, those other processes share too; ProportionalKiB counts
  // each shared page in part, as many times over as processes map it: what it costs the machine.
  long long CpuNs, Switches, PeakKiB, ProportionalKiB;
  bool Started;  // the target started within 30 s; the figures mean nothing otherwise
};
// The launcher alone, while the target it started runs on.
IdleCost Idle(const Launcher& Who, int Seconds);
// Its CPU time and context switches, each targeted at nothing, the measure's name after Prefix.
void IdleRows(const IdleCost& Cost, const std::string& Prefix, int Seconds);

template <typename Work>
double Nanoseconds(Work&& Do) {
  const auto Start = Clock::now();
  Do();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Start).count());
}

double Percentile(std::vector<double> Values, double Fraction);
// What a row prints for a measure that could not be taken, and fails on.
inline const char* const NoRelaunch = "no relaunch";
inline const char* const NeverStarted = "never started";
std::string Microseconds(double Ns);
std::string Number(double Value, const char* Format);
// Prints one row of the table, and checks it: a figure for the watchdog, more than zero unless
// the target is 0 (a rate of nothing relaunched is no result), and a reference above zero where
// there is one. A row with no measure to give says why in place of the figure.
void Row(const std::string& Measure, const std::string& Ours, const std::string& Reference, const std::string& Ratio,
         const std::string& Target, const char* Result);
// Whether every row printed so far was sane; names on standard error each one that was not.
bool TableIsSane();
const char* Verdict(bool Met);

// The relaunch rows of one platform: median and 90th percentile beside the job's limit
// (targeted where Targeted), median beside the floor, and the back-to-back rates likewise.
void RelaunchRows(const Contenders& Who, const Settings& Run, const std::string& Prefix, bool Targeted,
                  double RateSeconds);

// The parts of the table, each in its own file.
void LinuxRows(const Contenders& Who, const Settings& Run);
void WindowsRows(const Settings& Run);
void PeerTable(const Contenders& Who, const std::string& Target, const std::string& DataPath);
