// Measures the watchdog beside the limits a launcher and a lookup can reach, each figure in
// the same run as its reference, and prints one table. bench [--short]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/uProcess.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  int Rounds;            // launcher runs, alternated with the reference's
  int CyclesPerRound;    // relaunches measured per run
  double RateSeconds;    // per run, for the back-to-back rate
  int WaitSeconds;       // while the target keeps running
  int LookupRepeats;
  int ExtraProcesses;
};

std::string Folder;  // scratch space for the logs

// ---- Processes -------------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment) {
  std::vector<char*> Args, Env;
  for (const auto& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
  Args.push_back(nullptr);
  for (char** Variable = environ; *Variable != nullptr; ++Variable)
    if (std::strncmp(*Variable, "BENCH_", 6) != 0) Env.push_back(*Variable);
  for (const auto& Variable : Environment) Env.push_back(const_cast<char*>(Variable.c_str()));
  Env.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&Attributes, 0);
  pid_t Pid = 0;
  if (posix_spawn(&Pid, Args[0], &Actions, &Attributes, Args.data(), Env.data()) != 0) {
    std::fprintf(stderr, "bench: cannot start %s\n", Args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  return Pid;
}

// Kills a launcher with all it started; we are their subreaper, so all are reaped here.
void EndGroup(pid_t Leader) {
  kill(-Leader, SIGKILL);
  while (waitpid(Leader, nullptr, 0) == -1 && errno == EINTR) {
  }
  siginfo_t Info;
  while (waitid(P_PGID, static_cast<id_t>(Leader), &Info, WEXITED) == 0 || errno == EINTR) {
  }
}

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

long long StatusField(pid_t Pid, const std::string& Name) {
  std::istringstream Status(ReadText("/proc/" + std::to_string(Pid) + "/status"));
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind(Name + ":", 0) == 0) return std::atoll(Line.c_str() + Name.size() + 1);
  return -1;
}

long long CpuNanoseconds(pid_t Pid) { return std::atoll(ReadText("/proc/" + std::to_string(Pid) + "/schedstat").c_str()); }

// ---- Runs of a launcher with the benchmark target --------------------------------------

struct Event {
  char What;
  long long At;
};

std::vector<Event> ReadEvents(const std::string& Log) {
  std::vector<Event> Events;
  std::istringstream In(ReadText(Log));
  for (Event E; In >> E.What >> E.At;) Events.push_back(E);
  return Events;
}

std::size_t Starts(const std::vector<Event>& Events) {
  return static_cast<std::size_t>(std::count_if(Events.begin(), Events.end(), [](const Event& E) { return E.What == 'S'; }));
}

struct Launcher {
  std::vector<std::string> Argv;
};

std::string EventLog() { return Folder + "/events"; }

// Runs the launcher until Done holds or the deadline passes; the log's events.
std::vector<Event> RunUntil(const Launcher& Who, const std::string& Hold, const std::function<bool()>& Done,
                            std::chrono::milliseconds Deadline = 120s) {
  unlink(EventLog().c_str());
  std::vector<std::string> Environment = {"BENCH_LOG=" + EventLog()};
  if (!Hold.empty()) Environment.push_back("BENCH_HOLD_MS=" + Hold);
  const pid_t Leader = Spawn(Who.Argv, Environment);
  const auto End = Clock::now() + Deadline;
  while (!Done() && Clock::now() < End) std::this_thread::sleep_for(2ms);
  EndGroup(Leader);
  return ReadEvents(EventLog());
}

// From the end of one copy to the start of the next one's main, in nanoseconds.
std::vector<double> Latencies(const Launcher& Who, int Cycles) {
  const auto Events = RunUntil(Who, "20", [&] { return Starts(ReadEvents(EventLog())) > static_cast<std::size_t>(Cycles); });
  std::vector<double> Gaps;
  for (std::size_t I = 1; I < Events.size(); ++I)
    if (Events[I - 1].What == 'E' && Events[I].What == 'S') Gaps.push_back(static_cast<double>(Events[I].At - Events[I - 1].At));
  return Gaps;
}

// Counted from the copies' own clocks; the log is not read meanwhile, to leave the cores alone.
double RelaunchesPerSecond(const Launcher& Who, double Seconds) {
  const auto Started = Clock::now();
  const auto Events = RunUntil(Who, "0", [&] { return Clock::now() - Started > std::chrono::duration<double>(Seconds); });
  std::vector<long long> At;
  for (const auto& E : Events)
    if (E.What == 'S') At.push_back(E.At);
  if (At.size() < 2) return 0;
  return static_cast<double>(At.size() - 1) * 1e9 / static_cast<double>(At.back() - At.front());
}

// ---- Lookup ----------------------------------------------------------------------------

std::size_t ListedProcesses() {
  std::size_t Count = 0;
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry)) ++Count;
  CloseHandle(Snapshot);
  return Count;
}

// The least a lookup must do: list /proc and read each process's executable path.
std::size_t BareScan() {
  std::size_t Read = 0;
  DIR* Proc = opendir("/proc");
  char Path[300], Target[4096];
  while (const dirent* Entry = readdir(Proc)) {
    if (Entry->d_name[0] < '1' || Entry->d_name[0] > '9') continue;
    std::snprintf(Path, sizeof Path, "%s/exe", Entry->d_name);
    if (readlinkat(dirfd(Proc), Path, Target, sizeof Target) > 0) ++Read;
  }
  closedir(Proc);
  return Read;
}

template <typename Work>
double Nanoseconds(Work&& Do) {
  const auto Start = Clock::now();
  Do();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Start).count());
}

// ---- Figures ---------------------------------------------------------------------------

double Percentile(std::vector<double> Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[static_cast<std::size_t>(Fraction * static_cast<double>(Values.size() - 1) + 0.5)];
}

std::string Microseconds(double Ns) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f us", Ns / 1000);
  return Text;
}

std::string Number(double Value, const char* Format) {
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

void Row(const std::string& Measure, const std::string& Ours, const std::string& Reference, const std::string& Ratio,
         const std::string& Target, const char* Result) {
  std::printf("| %-58s | %-10s | %-10s | %-5s | %-7s | %-6s |\n", Measure.c_str(), Ours.c_str(), Reference.c_str(),
              Ratio.c_str(), Target.c_str(), Result);
}

const char* Verdict(bool Met) { return Met ? "pass" : "miss"; }

void LatencyRows(const Launcher& Watchdog, const Launcher& Bare, const Settings& Run, const std::string& Load, bool Targeted) {
  std::vector<double> Ours, Limit;
  for (int Round = 0; Round < Run.Rounds; ++Round) {
    const auto A = Latencies(Watchdog, Run.CyclesPerRound);
    const auto B = Latencies(Bare, Run.CyclesPerRound);
    Ours.insert(Ours.end(), A.begin(), A.end());
    Limit.insert(Limit.end(), B.begin(), B.end());
  }
  const double Median = Percentile(Ours, 0.5), LimitMedian = Percentile(Limit, 0.5);
  const double Ratio = Median / LimitMedian;
  Row("Relaunch latency, median, " + Load + " (n=" + std::to_string(Ours.size()) + ")", Microseconds(Median),
      Microseconds(LimitMedian), Number(Ratio, "%.2f"), Targeted ? "<= 1.20" : "", Targeted ? Verdict(Ratio <= 1.2) : "");
  Row("Relaunch latency, 90th percentile, " + Load, Microseconds(Percentile(Ours, 0.9)),
      Microseconds(Percentile(Limit, 0.9)), Number(Percentile(Ours, 0.9) / Percentile(Limit, 0.9), "%.2f"), "", "");
}

void LookupRow(const Settings& Run, const std::string& Load, bool Targeted) {
  std::vector<double> Ours, Limit;
  const std::size_t Listed = ListedProcesses();
  for (int I = 0; I < Run.LookupRepeats; ++I) {
    Ours.push_back(Nanoseconds([] { FindProcessByExeName("bench: no such program"); }));
    Limit.push_back(Nanoseconds([] { BareScan(); }));
  }
  const double PerProcess = Percentile(Ours, 0.5) / static_cast<double>(Listed);
  const double LimitPerProcess = Percentile(Limit, 0.5) / static_cast<double>(Listed);
  const double Ratio = PerProcess / LimitPerProcess;
  Row("Lookup per listed process, " + Load + " (" + std::to_string(Listed) + " listed)", Microseconds(PerProcess),
      Microseconds(LimitPerProcess), Number(Ratio, "%.2f"), Targeted ? "<= 1.20" : "", Targeted ? Verdict(Ratio <= 1.2) : "");
}

void WaitingRows(const Launcher& Watchdog, const Launcher& Bare, const Settings& Run) {
  const std::string Log = EventLog();
  unlink(Log.c_str());
  const pid_t Leader = Spawn(Watchdog.Argv, {"BENCH_LOG=" + Log});
  while (Starts(ReadEvents(Log)) == 0) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(200ms);
  const long long Cpu = CpuNanoseconds(Leader);
  const long long Switches = StatusField(Leader, "voluntary_ctxt_switches") + StatusField(Leader, "nonvoluntary_ctxt_switches");
  std::this_thread::sleep_for(std::chrono::seconds(Run.WaitSeconds));
  const long long CpuUsed = CpuNanoseconds(Leader) - Cpu;
  const long long Switched = StatusField(Leader, "voluntary_ctxt_switches") +
                             StatusField(Leader, "nonvoluntary_ctxt_switches") - Switches;
  const long long Resident = StatusField(Leader, "VmHWM");
  EndGroup(Leader);

  unlink(Log.c_str());
  const pid_t BareLeader = Spawn(Bare.Argv, {"BENCH_LOG=" + Log});
  while (Starts(ReadEvents(Log)) == 0) std::this_thread::sleep_for(2ms);
  const long long BareResident = StatusField(BareLeader, "VmHWM");
  EndGroup(BareLeader);

  const std::string Period = " over " + std::to_string(Run.WaitSeconds) + " s";
  Row("CPU time while waiting" + Period, Number(static_cast<double>(CpuUsed), "%.0f ns"), "", "", "0", Verdict(CpuUsed == 0));
  Row("Context switches while waiting" + Period, std::to_string(Switched), "", "", "0", Verdict(Switched == 0));
  Row("Resident set (VmHWM) while waiting", std::to_string(Resident) + " KiB", std::to_string(BareResident) + " KiB",
      Number(static_cast<double>(Resident) / static_cast<double>(BareResident), "%.2f"), "<= 1024", Verdict(Resident <= 1024));
}

void RateRow(const Launcher& Watchdog, const Launcher& Bare, const Settings& Run) {
  double Ours = 0, Limit = 0;
  for (int Round = 0; Round < Run.Rounds; ++Round) {
    Ours += RelaunchesPerSecond(Watchdog, Run.RateSeconds);
    Limit += RelaunchesPerSecond(Bare, Run.RateSeconds);
  }
  const double Ratio = Ours / Limit;
  Row("Back-to-back relaunches per second", Number(Ours / Run.Rounds, "%.0f /s"), Number(Limit / Run.Rounds, "%.0f /s"),
      Number(Ratio, "%.2f"), ">= 0.80", Verdict(Ratio >= 0.8));
}

void SizeRow() {
  struct stat Status;
  const bool Built = stat(WIN32_PROGRAM, &Status) == 0;
  Row("32-bit watchdog.exe on disk", Built ? std::to_string(Status.st_size / 1024) + " KiB" : "not built", "", "", "", "");
}

std::vector<pid_t> StartIdle(const std::string& Program, int Count) {
  std::vector<pid_t> Idle;
  for (int I = 0; I < Count; ++I) Idle.push_back(Spawn({Program}, {}));
  return Idle;
}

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
  const Settings Run = Short ? Settings{1, 5, 0.2, 1, 5, 50} : Settings{5, 20, 1.0, 10, 60, 1000};
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char Template[] = "/tmp/watchdog-bench-XXXXXX";
  if (mkdtemp(Template) == nullptr) return 1;
  Folder = Template;
  const std::string Target = Folder + "/target";
  std::ofstream(Target, std::ios::binary) << std::ifstream(TARGET_PROGRAM, std::ios::binary).rdbuf();
  chmod(Target.c_str(), 0755);
  const Launcher Watchdog{{WATCHDOG_PROGRAM, Target}};
  const Launcher Bare{{BARE_PROGRAM, Target}};

  Machine();
  Row("Measure", "watchdog", "reference", "ratio", "target", "result");
  std::printf("|%s|------------|------------|-------|---------|--------|\n", std::string(60, '-').c_str());
  const std::string Ordinary = "ordinary load";
  LatencyRows(Watchdog, Bare, Run, Ordinary, true);
  LookupRow(Run, Ordinary, true);
  WaitingRows(Watchdog, Bare, Run);
  RateRow(Watchdog, Bare, Run);
  const std::string Loaded = "+" + std::to_string(Run.ExtraProcesses) + " idle processes";
  // Idle copies under another path, so that the watchdog never adopts one.
  const std::string IdlePath = Folder + "/idle";
  std::ofstream(IdlePath, std::ios::binary) << std::ifstream(TARGET_PROGRAM, std::ios::binary).rdbuf();
  chmod(IdlePath.c_str(), 0755);
  const std::vector<pid_t> Idle = StartIdle(IdlePath, Run.ExtraProcesses);
  std::this_thread::sleep_for(500ms);
  LatencyRows(Watchdog, Bare, Run, Loaded, false);
  LookupRow(Run, Loaded, false);
  for (pid_t Pid : Idle) EndGroup(Pid);
  SizeRow();
  unlink(EventLog().c_str());
  unlink(Target.c_str());
  unlink(IdlePath.c_str());
  rmdir(Folder.c_str());
  return 0;
}
