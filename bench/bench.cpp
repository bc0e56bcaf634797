// Measures the watchdog beside the limits a launcher and a lookup can reach, each figure in
// the same run as its reference, and prints one table. bench [--short]
// bench --peers DATA: the same target under other supervisors, one row each; the latencies
// also go to the file DATA, for the picture.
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
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/walk.h"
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

pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
            const std::string& Output = "/dev/null") {
  std::vector<char*> Args, Env;
  for (const auto& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
  Args.push_back(nullptr);
  for (char** Variable = environ; *Variable != nullptr; ++Variable)
    if (std::strncmp(*Variable, "BENCH_", 6) != 0) Env.push_back(*Variable);
  for (const auto& Variable : Environment) Env.push_back(const_cast<char*>(Variable.c_str()));
  Env.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Summed over all the threads of Pid: a Wine process has more than one.
long long OverThreads(pid_t Pid, const std::function<long long(const std::string&)>& Field) {
  long long Sum = 0;
  std::error_code Error;
  for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error))
    Sum += Field(Task.path().string());
  return Sum;
}

long long CpuNanoseconds(pid_t Pid) {
  return OverThreads(Pid, [](const std::string& Task) { return std::atoll(ReadText(Task + "/schedstat").c_str()); });
}

long long ContextSwitches(pid_t Pid) {
  return OverThreads(Pid, [](const std::string& Task) {
    long long Sum = 0;
    std::istringstream Status(ReadText(Task + "/status"));
    for (std::string Line; std::getline(Status, Line);)
      if (Line.find("ctxt_switches:") != std::string::npos) Sum += std::atoll(Line.c_str() + Line.find(':') + 1);
    return Sum;
  });
}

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
  std::string Name;
  bool UnderWine = false;
};

std::string EventLog() { return Folder + "/events"; }

// A Linux path as a program under Wine names it: Z: is the root.
std::string WinePath(std::string Path) {
  std::replace(Path.begin(), Path.end(), '/', '\\');
  return "Z:" + Path;
}

// Runs the launcher until Done holds or the deadline passes; the log's events.
std::vector<Event> RunUntil(const Launcher& Who, const std::string& Hold, const std::function<bool()>& Done,
                            std::chrono::milliseconds Deadline = 120s) {
  unlink(EventLog().c_str());
  std::vector<std::string> Environment = {"BENCH_LOG=" + (Who.UnderWine ? WinePath(EventLog()) : EventLog())};
  if (!Hold.empty()) Environment.push_back("BENCH_HOLD_MS=" + Hold);
  const pid_t Leader = Spawn(Who.Argv, Environment);
  const auto End = Clock::now() + Deadline;
  while (!Done() && Clock::now() < End) std::this_thread::sleep_for(2ms);
  EndGroup(Leader);
  return ReadEvents(EventLog());
}

// From the end of one copy to the start of the next one's main, in nanoseconds.
// Each copy runs Hold milliseconds; none when the launcher never relaunches before Deadline.
std::vector<double> Latencies(const Launcher& Who, int Cycles, const std::string& Hold = "20",
                              std::chrono::milliseconds Deadline = 120s) {
  const auto Events = RunUntil(
      Who, Hold, [&] { return Starts(ReadEvents(EventLog())) > static_cast<std::size_t>(Cycles); }, Deadline);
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

std::size_t ProcEntries() {
  std::size_t Count = 0;
  DIR* Proc = opendir("/proc");
  while (const dirent* Entry = readdir(Proc)) Count += Entry->d_name[0] >= '1' && Entry->d_name[0] <= '9';
  closedir(Proc);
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

// The relaunch latencies of the watchdog and of the bare launcher, their runs alternated.
std::pair<std::vector<double>, std::vector<double>> AlternatedLatencies(const Launcher& Watchdog, const Launcher& Bare,
                                                                        const Settings& Run) {
  std::vector<double> Ours, Limit;
  for (int Round = 0; Round < Run.Rounds; ++Round) {
    const auto A = Latencies(Watchdog, Run.CyclesPerRound);
    const auto B = Latencies(Bare, Run.CyclesPerRound);
    Ours.insert(Ours.end(), A.begin(), A.end());
    Limit.insert(Limit.end(), B.begin(), B.end());
  }
  return {Ours, Limit};
}

void LatencyRows(const Launcher& Watchdog, const Launcher& Bare, const Settings& Run, const std::string& Load, bool Targeted) {
  const auto [Ours, Limit] = AlternatedLatencies(Watchdog, Bare, Run);
  const double Median = Percentile(Ours, 0.5), LimitMedian = Percentile(Limit, 0.5);
  const double Ratio = Median / LimitMedian;
  Row("Relaunch latency, median, " + Load + " (n=" + std::to_string(Ours.size()) + ")", Microseconds(Median),
      Microseconds(LimitMedian), Number(Ratio, "%.2f"), Targeted ? "<= 1.20" : "", Targeted ? Verdict(Ratio <= 1.2) : "");
  Row("Relaunch latency, 90th percentile, " + Load, Microseconds(Percentile(Ours, 0.9)),
      Microseconds(Percentile(Limit, 0.9)), Number(Percentile(Ours, 0.9) / Percentile(Limit, 0.9), "%.2f"), "", "");
}

// One whole lookup beside a bare scan of every /proc entry; the kernel's threads are in /proc
// but not in the listing.
void LookupRow(const Settings& Run, const std::string& Load, bool Targeted) {
  std::vector<double> Ours, Limit;
  const std::size_t Listed = WalkListing(), Entries = ProcEntries();
  for (int I = 0; I < Run.LookupRepeats; ++I) {
    Ours.push_back(Nanoseconds([] { FindProcessByExeName("bench: no such program"); }));
    Limit.push_back(Nanoseconds([] { BareScan(); }));
  }
  const double Ratio = Percentile(Ours, 0.5) / Percentile(Limit, 0.5);
  Row("Lookup, " + Load + " (" + std::to_string(Listed) + " listed, " + std::to_string(Entries) + " in /proc)",
      Microseconds(Percentile(Ours, 0.5)), Microseconds(Percentile(Limit, 0.5)), Number(Ratio, "%.2f"),
      Targeted ? "<= 1.00" : "", Targeted ? Verdict(Ratio <= 1.0) : "");
}

// ---- Idle cost ---------------------------------------------------------------------------

struct IdleCost {
  long long CpuNs, Switches, PeakKiB;
};

// The supervisor alone, while the target it started runs on.
IdleCost Idle(const Launcher& Who, int Seconds) {
  const std::string Log = EventLog();
  unlink(Log.c_str());
  const pid_t Leader = Spawn(Who.Argv, {"BENCH_LOG=" + (Who.UnderWine ? WinePath(Log) : Log)});
  const auto Deadline = Clock::now() + 30s;
  while (Starts(ReadEvents(Log)) == 0 && Clock::now() < Deadline) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(500ms);
  const long long Cpu = CpuNanoseconds(Leader), Switched = ContextSwitches(Leader);
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  const IdleCost Cost{CpuNanoseconds(Leader) - Cpu, ContextSwitches(Leader) - Switched, StatusField(Leader, "VmHWM")};
  EndGroup(Leader);
  return Cost;
}

void WaitingRows(const Launcher& Watchdog, const Launcher& Bare, const Settings& Run) {
  const IdleCost Cost = Idle(Watchdog, Run.WaitSeconds);
  const long long CpuUsed = Cost.CpuNs, Switched = Cost.Switches, Resident = Cost.PeakKiB;
  const long long BareResident = Idle(Bare, 0).PeakKiB;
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
  const bool Built = stat(WIN32_FOLDER "/watchdog.exe", &Status) == 0;
  Row("32-bit watchdog.exe on disk", Built ? std::to_string(Status.st_size / 1024) + " KiB" : "not built", "", "", "", "");
}

std::vector<pid_t> StartIdle(const std::string& Program, int Count) {
  std::vector<pid_t> Idle;
  for (int I = 0; I < Count; ++I) Idle.push_back(Spawn({Program}, {}));
  return Idle;
}

// ---- Windows: watchdog.exe under Wine beside a bare CreateProcessA loop -----------------

struct WindowsBuild {
  std::string Name, Folder, Loader;
};

void WindowsRows(const WindowsBuild& Build, const Settings& Run) {
  const std::string Target = Folder + "/target.exe";
  std::filesystem::copy_file(Build.Folder + "/bench_target.exe", Target, std::filesystem::copy_options::overwrite_existing);
  const Launcher Watchdog{{Build.Loader, Build.Folder + "/watchdog.exe", WinePath(Target)}, "watchdog.exe", true};
  const Launcher Bare{{Build.Loader, Build.Folder + "/bare_launcher.exe", WinePath(Target)}, "bare", true};
  const std::string Prefix = Build.Name + " watchdog.exe: ";
  const auto [Ours, Limit] = AlternatedLatencies(Watchdog, Bare, Run);
  const double Ratio = Percentile(Ours, 0.5) / Percentile(Limit, 0.5);
  Row(Prefix + "relaunch latency, median (n=" + std::to_string(Ours.size()) + ")", Microseconds(Percentile(Ours, 0.5)),
      Microseconds(Percentile(Limit, 0.5)), Number(Ratio, "%.2f"), "<= 1.10", Verdict(Ratio <= 1.1));
  const double Rate = RelaunchesPerSecond(Watchdog, 3.0 * Run.RateSeconds), BareRate = RelaunchesPerSecond(Bare, 3.0 * Run.RateSeconds);
  Row(Prefix + "back-to-back relaunches per second", Number(Rate, "%.0f /s"), Number(BareRate, "%.0f /s"),
      Number(Rate / BareRate, "%.2f"), "", "");
  // The lookup beside a bare walk of the listing, both timed inside Wine.
  const std::string Output = Folder + "/lookup.txt";
  const pid_t Lookup = Spawn({Build.Loader, Build.Folder + "/bench_lookup.exe"}, {}, Output);
  while (waitpid(Lookup, nullptr, 0) == -1 && errno == EINTR) {
  }
  double LookupNs = 0, WalkNs = 0;
  std::size_t Listed = 0;
  std::istringstream(ReadText(Output)) >> LookupNs >> WalkNs >> Listed;
  Row(Prefix + "lookup (" + std::to_string(Listed) + " listed)", Microseconds(LookupNs), Microseconds(WalkNs),
      Number(LookupNs / WalkNs, "%.2f"), "", "");
  const IdleCost Cost = Idle(Watchdog, Run.WaitSeconds);
  const std::string Period = " over " + std::to_string(Run.WaitSeconds) + " s";
  Row(Prefix + "CPU time while waiting" + Period, Number(static_cast<double>(Cost.CpuNs), "%.0f ns"), "", "", "0",
      Verdict(Cost.CpuNs == 0));
  Row(Prefix + "context switches while waiting" + Period, std::to_string(Cost.Switches), "", "", "0",
      Verdict(Cost.Switches == 0));
}

// ---- Peers: the supervisors Linux users pick instead -------------------------------------

void WriteText(const std::string& Path, const std::string& Text, mode_t Mode = 0644) {
  std::ofstream(Path, std::ios::binary) << Text;
  chmod(Path.c_str(), Mode);
}

// A service folder whose run script executes the target, as runsv, supervise and
// s6-supervise expect one.
std::string ServiceFolder(const std::string& Name, const std::string& Target) {
  const std::string Service = Folder + "/" + Name;
  mkdir(Service.c_str(), 0755);
  WriteText(Service + "/run", "#!/bin/sh\nexec " + Target + "\n", 0755);
  return Service;
}

// supervisord, with the settings that let it restart a quick exit, or with its stock ones.
std::string SupervisordConfig(const std::string& Target, bool Tuned) {
  const std::string Config = Folder + (Tuned ? "/supervisord-tuned.conf" : "/supervisord-stock.conf");
  std::string Text = "[supervisord]\nnodaemon=true\nlogfile=" + Folder + "/supervisord.log\npidfile=" + Folder +
                     "/supervisord.pid\n\n[program:target]\ncommand=" + Target + "\n";
  if (Tuned) Text += "autorestart=true\nstartsecs=0\nstartretries=1000000\n";
  WriteText(Config, Text);
  return Config;
}

std::string Found(const std::string& Program) {
  for (const char* Folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
    if (access((Folder + Program).c_str(), X_OK) == 0) return Folder + Program;
  return "";
}

std::vector<Launcher> Peers(const Launcher& Watchdog, const Launcher& Bare, const std::string& Target) {
  std::vector<Launcher> All = {Watchdog, Bare};
  const auto Add = [&](const std::string& Program, std::vector<std::string> Arguments, const std::string& Name) {
    const std::string Path = Found(Program);
    if (Path.empty()) {
      std::fprintf(stderr, "bench: %s is not installed; its row is left out\n", Program.c_str());
      return;
    }
    Arguments.insert(Arguments.begin(), Path);
    All.push_back({Arguments, Name});
  };
  Add("runsv", {ServiceFolder("runit", Target)}, "runit runsv");
  Add("supervise", {ServiceFolder("daemontools", Target)}, "daemontools supervise");
  Add("s6-supervise", {ServiceFolder("s6", Target)}, "s6-supervise");
  Add("supervisord", {"-n", "-c", SupervisordConfig(Target, true)}, "supervisord, restarts quick exits");
  Add("supervisord", {"-n", "-c", SupervisordConfig(Target, false)}, "supervisord, stock settings");
  return All;
}

// One row per supervisor, and the latencies as data for the picture.
void PeerTable(const std::vector<Launcher>& All, const std::string& DataPath) {
  std::printf("| %-36s | %-12s | %-12s | %-12s | %-9s | %-8s | %-8s |\n", "Supervisor", "300 ms runs", "1.5 s runs",
              "idle CPU 10 s", "idle csw", "VmHWM", "b2b rate");
  std::printf("|%s|--------------|--------------|--------------|-----------|----------|----------|\n",
              std::string(38, '-').c_str());
  std::ofstream Data(DataPath);
  Data << "# supervisor, median relaunch latency in us for runs of 300 ms and of 1.5 s (0: none)\n";
  for (const Launcher& Who : All) {
    // The median is 0 where it never relaunched.
    const double Short = Percentile(Latencies(Who, 12, "300", 60s), 0.5);
    const double Long = Percentile(Latencies(Who, 6, "1500", 60s), 0.5);
    const IdleCost Cost = Idle(Who, 10);
    const double Rate = RelaunchesPerSecond(Who, 3.0);
    const auto Latency = [](double Ns) { return Ns > 0 ? Microseconds(Ns) : std::string("none"); };
    std::printf("| %-36s | %-12s | %-12s | %-12s | %-9lld | %-8s | %-8s |\n", Who.Name.c_str(), Latency(Short).c_str(),
                Latency(Long).c_str(), Number(static_cast<double>(Cost.CpuNs), "%.0f ns").c_str(), Cost.Switches,
                (std::to_string(Cost.PeakKiB) + " KiB").c_str(), Number(Rate, "%.0f /s").c_str());
    std::fflush(stdout);
    Data << '"' << Who.Name << "\" " << Short / 1000 << ' ' << Long / 1000 << '\n';
  }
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
  const Launcher Watchdog{{WATCHDOG_PROGRAM, Target}, "watchdog"};
  const Launcher Bare{{BARE_PROGRAM, Target}, "bare launcher (the limit)"};

  Machine();
  if (argc > 2 && std::strcmp(argv[1], "--peers") == 0) {
    PeerTable(Peers(Watchdog, Bare, Target), argv[2]);
    std::filesystem::remove_all(Folder);
    return 0;
  }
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
  // Under Wine, where scripts/bench has made a prefix ready and the builds are there.
  if (!Short && std::getenv("WINEPREFIX") != nullptr)
    for (const WindowsBuild& Build : {WindowsBuild{"64-bit", WIN64_FOLDER, WINE64_LOADER}, WindowsBuild{"32-bit", WIN32_FOLDER, WINE32_LOADER}})
      if (!Build.Loader.empty() && access((Build.Folder + "/bench_lookup.exe").c_str(), F_OK) == 0) WindowsRows(Build, Run);
  std::filesystem::remove_all(Folder);
  return 0;
}
