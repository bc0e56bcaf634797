// Runs of a launcher with the benchmark target, their event log, idle cost, and the table.
#include "bench/measure.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

// Empty until main has made its temporary directory. EventLog builds its path from it at every
// call, so it must be set before the first run.
std::string Folder;

// For example, /tmp/x/events becomes Z:\tmp\x\events.
std::string WinePath(std::string Path) {
  std::replace(Path.begin(), Path.end(), '/', '\\');
  return "Z:" + Path;
}

pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
            const std::string& Output) {
  // Both arrays only borrow their strings from Argv, Environment and our own environ, and both
  // need the closing null that posix_spawn reads up to.
  std::vector<char*> Args, Env;
  for (const auto& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
  Args.push_back(nullptr);
  // Inherited BENCH_ variables are dropped, so that a launcher sees only those its caller passes
  // in Environment.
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
  // The flag makes the group setting count, and group 0 makes the child the leader of a new group
  // whose id is its own pid. EndGroup relies on that when it signals -Leader.
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&Attributes, 0);
  pid_t Pid = 0;
  // posix_spawn does not search PATH, so Argv[0] must be a path. A failure here ends the whole
  // benchmark.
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
  // Once the leader is gone its children are ours, because main made this process a subreaper.
  // Each pass reaps one, until waitid fails with ECHILD because the group has no child left.
  while (waitid(P_PGID, static_cast<id_t>(Leader), &Info, WEXITED) == 0 || errno == EINTR) {
  }
}

// Reads to the end of the stream instead of asking for a size, which /proc files give as zero. A
// file that cannot be opened gives empty text, so a log not yet written reads as no events.
std::string ReadText(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

long long StatusField(pid_t Pid, const std::string& Name, const std::string& File) {
  std::istringstream Status(ReadText("/proc/" + std::to_string(Pid) + "/" + File));
  // The colon belongs to the match, so "Pss" does not take a line such as "Pss_Anon:". strtoll
  // skips the blanks and stops at the unit: "VmHWM:   1234 kB" gives 1234.
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind(Name + ":", 0) == 0) return std::strtoll(Line.c_str() + Name.size() + 1, nullptr, 10);
  return -1;
}

namespace {

// Summed over all the threads of Pid: a Wine process has more than one.
long long OverThreads(pid_t Pid, const std::function<long long(const std::string&)>& Field) {
  long long Sum = 0;
  std::error_code Error;
  // With Error passed, a task directory that cannot be opened gives an empty walk and the sum 0,
  // not an exception.
  for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error))
    Sum += Field(Task.path().string());
  return Sum;
}

long long CpuNanoseconds(pid_t Pid) {
  // The first number in schedstat is the time spent on the CPU in nanoseconds; strtoll stops at
  // the blank after it.
  return OverThreads(
      Pid, [](const std::string& Task) { return std::strtoll(ReadText(Task + "/schedstat").c_str(), nullptr, 10); });
}

long long ContextSwitches(pid_t Pid) {
  return OverThreads(Pid, [](const std::string& Task) {
    long long Sum = 0;
    std::istringstream Status(ReadText(Task + "/status"));
    // Matches both the voluntary and the nonvoluntary line, so 12 of one and 3 of the other add 15
    // to the sum.
    for (std::string Line; std::getline(Status, Line);)
      if (Line.find("ctxt_switches:") != std::string::npos)
        Sum += std::strtoll(Line.c_str() + Line.find(':') + 1, nullptr, 10);
    return Sum;
  });
}

// One entry of the target's log: What is 'S' for the start of a copy and 'E' for its end, At the
// time in nanoseconds.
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
  return static_cast<std::size_t>(
      std::count_if(Events.begin(), Events.end(), [](const Event& E) { return E.What == 'S'; }));
}

std::string EventLog() { return Folder + "/events"; }

// Runs the launcher until Done holds or the deadline passes; the log's events.
std::vector<Event> RunUntil(const Launcher& Who, const std::string& Hold, const std::function<bool()>& Done,
                            std::chrono::milliseconds Deadline) {
  // Events left by an earlier run would be counted again, and could satisfy Done at once.
  unlink(EventLog().c_str());
  std::vector<std::string> Environment = {"BENCH_LOG=" + (Who.UnderWine ? WinePath(EventLog()) : EventLog())};
  if (!Hold.empty()) Environment.push_back("BENCH_HOLD_MS=" + Hold);
  const pid_t Leader = Spawn(Who.Argv, Environment);
  const auto End = Clock::now() + Deadline;
  while (!Done() && Clock::now() < End) std::this_thread::sleep_for(2ms);
  // The group is killed before the last read, so that its copies no longer add to the log while it
  // is parsed.
  EndGroup(Leader);
  return ReadEvents(EventLog());
}

}  // namespace

std::vector<double> Latencies(const Launcher& Who, int Cycles, const std::string& Hold,
                              std::chrono::milliseconds Deadline) {
  // The first start follows no end, so Cycles relaunches take one start more: 20 cycles wait for
  // 21 starts.
  const auto Events = RunUntil(
      Who, Hold, [&] { return Starts(ReadEvents(EventLog())) > static_cast<std::size_t>(Cycles); }, Deadline);
  std::vector<double> Gaps;
  // Only an end directly followed by a start is a relaunch: S 100, E 300, S 350 gives the single
  // gap 50. A copy that logged no end gives none.
  for (std::size_t I = 1; I < Events.size(); ++I)
    if (Events[I - 1].What == 'E' && Events[I].What == 'S')
      Gaps.push_back(static_cast<double>(Events[I].At - Events[I - 1].At));
  return Gaps;
}

// Counted from the copies' own clocks; the log is not read meanwhile, to leave the cores alone.
double RelaunchesPerSecond(const Launcher& Who, double Seconds) {
  const auto Started = Clock::now();
  // Copies hold for 0 ms, so the launcher's own work dominates. The deadline lies a second beyond
  // Seconds, which leaves it to Done to end the run.
  const auto Events = RunUntil(
      Who, "0", [&] { return Clock::now() - Started > std::chrono::duration<double>(Seconds); },
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(Seconds)) + 1s);
  std::vector<long long> At;
  for (const auto& E : Events)
    if (E.What == 'S') At.push_back(E.At);
  if (At.size() < 2) return 0;
  // Measured from the first start to the last, which leaves out the launcher's own start-up: 101
  // starts spread over 0.5 s are 100 relaunches, or 200 per second.
  return static_cast<double>(At.size() - 1) * 1e9 / static_cast<double>(At.back() - At.front());
}

IdleCost Idle(const Launcher& Who, int Seconds) {
  const std::string Log = EventLog();
  unlink(Log.c_str());
  const pid_t Leader = Spawn(Who.Argv, {"BENCH_LOG=" + (Who.UnderWine ? WinePath(Log) : Log)});
  const auto Deadline = Clock::now() + 30s;
  while (Starts(ReadEvents(Log)) == 0 && Clock::now() < Deadline) std::this_thread::sleep_for(2ms);
  // The loop ends on a start or on the deadline; reading the log again tells which.
  if (Starts(ReadEvents(Log)) == 0) {
    EndGroup(Leader);
    return {-1, -1, -1, -1, false};
  }
  // Gives the launcher time to settle into its wait, so that start-up work stays out of the
  // difference taken below.
  std::this_thread::sleep_for(500ms);
  // These counters run from the start of each thread, so the idle cost is the difference of two
  // readings. Only the leader is read, not the target. A launcher run through env keeps the same
  // pid, since env replaces itself with the program.
  const long long Cpu = CpuNanoseconds(Leader), Switched = ContextSwitches(Leader);
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  // All four figures come from /proc entries of the live leader, so they must be read before
  // EndGroup.
  const IdleCost Cost{CpuNanoseconds(Leader) - Cpu, ContextSwitches(Leader) - Switched, StatusField(Leader, "VmHWM"),
                      StatusField(Leader, "Pss", "smaps_rollup"), true};
  EndGroup(Leader);
  return Cost;
}

// The target "0" is also what lets Row accept a figure of zero as sane.
void IdleRows(const IdleCost& Cost, const std::string& Prefix, int Seconds) {
  const std::string Period = " while waiting over " + std::to_string(Seconds) + " s";
  Row(Prefix + "CPU time" + Period, Cost.Started ? Number(static_cast<double>(Cost.CpuNs), "%.0f ns") : NeverStarted,
      "", "", "0", Cost.Started ? Verdict(Cost.CpuNs == 0) : "");
  Row(Prefix + "context switches" + Period, Cost.Started ? std::to_string(Cost.Switches) : NeverStarted, "", "", "0",
      Cost.Started ? Verdict(Cost.Switches == 0) : "");
}

// Takes the nearest rank, without interpolation: of 20 values, 0.9 gives index 17 (17.1 rounded)
// and 0.5 gives index 10 (9.5 rounded up). Values is a copy, so sorting leaves the caller's order
// alone. Empty input gives 0, which RelaunchRows takes as not measured.
double Percentile(std::vector<double> Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[static_cast<std::size_t>(std::lround(Fraction * static_cast<double>(Values.size() - 1)))];
}

std::string Microseconds(double Ns) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f us", Ns / 1000);
  return Text;
}

// Format must hold exactly one conversion for a double; text beyond 31 characters is cut.
std::string Number(double Value, const char* Format) {
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

namespace {

// Filled by Row throughout the run and read by TableIsSane, which decides main's exit code.
std::vector<std::string> InsaneRows;

// A figure as the rows print it, "12.5 us", "373 /s", "0": its number, or -1 where it is none.
double FigureOf(const std::string& Text) {
  // Phrases such as NoRelaunch begin with a letter and so count as no figure, as does a negative
  // value such as "-1 KiB" from a field that StatusField did not find.
  if (Text.empty() || (Text[0] < '0' || Text[0] > '9')) return -1;
  return std::strtod(Text.c_str(), nullptr);
}

}  // namespace

void Row(const std::string& Measure, const std::string& Ours, const std::string& Reference, const std::string& Ratio,
         const std::string& Target, const char* Result) {
  std::printf("| %-58s | %-10s | %-10s | %-5s | %-7s | %-6s |\n", Measure.c_str(), Ours.c_str(), Reference.c_str(),
              Ratio.c_str(), Target.c_str(), Result);
  // What is not there to measure; a measure that failed is no such row.
  const bool NoMeasure = Ours == "not built" || Ours == "no such locale";
  const double Figure = FigureOf(Ours);
  // Zero is a result only where zero is the aim: "0 ns" passes with the target "0", while "0.0 us"
  // as a latency does not.
  const bool Measured = Figure > 0 || (Figure == 0 && Target == "0");
  const bool Referenced = Reference.empty() || FigureOf(Reference) > 0;
  const bool Sane = NoMeasure || (Measured && Referenced);
  if (!Sane) InsaneRows.push_back(Measure);
}

bool TableIsSane() {
  for (const std::string& Measure : InsaneRows) std::fprintf(stderr, "no sane row for: %s\n", Measure.c_str());
  return InsaneRows.empty();
}

// A miss shows only in the table: Row does not look at Result when it checks a row, so it leaves
// the exit code alone.
const char* Verdict(bool Met) { return Met ? "pass" : "miss"; }

namespace {

// Round after round, each launcher measured in turn, so that the machine's drift meets them
// alike; Measure(I) adds launcher I's figures of one round, and false ends its rounds, its
// figures gone.
template <typename Figures, typename Measure>
std::vector<Figures> Alternated(std::size_t Count, const Settings& Run, Measure Add) {
  std::vector<Figures> All(Count);
  std::vector<bool> Failed(Count);
  for (int Round = 0; Round < Run.Rounds; ++Round)
    for (std::size_t I = 0; I < Count; ++I)
      if (!Failed[I] && !Add(I, All[I])) {
        Failed[I] = true;
        All[I] = Figures{};
      }
  return All;
}

}  // namespace

std::vector<std::vector<double>> AlternatedLatencies(const std::vector<Launcher>& Who, const Settings& Run) {
  return Alternated<std::vector<double>>(Who.size(), Run, [&](std::size_t I, std::vector<double>& All) {
    const auto Gaps = Latencies(Who[I], Run.CyclesPerRound);
    All.insert(All.end(), Gaps.begin(), Gaps.end());
    return !Gaps.empty();
  });
}

std::vector<double> AlternatedRates(const std::vector<Launcher>& Who, const Settings& Run, double Seconds) {
  return Alternated<double>(Who.size(), Run, [&](std::size_t I, double& Rate) {
    const double Once = RelaunchesPerSecond(Who[I], Seconds);
    Rate += Once / Run.Rounds;
    return Once != 0;
  });
}

namespace {

// A figure, or what stands in its place when there is none.
std::string LatencyText(const std::vector<double>& Gaps, double Fraction) {
  return Gaps.empty() ? NoRelaunch : Microseconds(Percentile(Gaps, Fraction));
}
std::string RateText(double Rate) { return Rate == 0 ? NoRelaunch : Number(Rate, "%.0f /s"); }
// Empty unless both figures are above zero, which also keeps a missing reference out of the
// division.
std::string RatioText(double Ours, double Reference) {
  return Ours > 0 && Reference > 0 ? Number(Ours / Reference, "%.2f") : "";
}

}  // namespace

void RelaunchRows(const Contenders& Who, const Settings& Run, const std::string& Prefix, bool Targeted,
                  double RateSeconds) {
  // The order of this list fixes the indexes used below, for Gaps and for Rates: 0 the watchdog, 1
  // the job's limit, 2 the floor.
  const auto Gaps = AlternatedLatencies({Who.Watchdog, Who.JobLimit, Who.Floor}, Run);
  const auto& Ours = Gaps[0];
  const double Median = Percentile(Ours, 0.5), Limit = Percentile(Gaps[1], 0.5), Floor = Percentile(Gaps[2], 0.5);
  // Percentile gives 0 for a launcher without gaps; no verdict is given then.
  const bool Measured = Median > 0 && Limit > 0;
  // The verdict uses the unrounded ratio: 1.054 prints as 1.05 and is still a miss.
  Row(Prefix + "relaunch latency, median (n=" + std::to_string(Ours.size()) + ")", LatencyText(Ours, 0.5),
      LatencyText(Gaps[1], 0.5), RatioText(Median, Limit), Targeted ? "<= 1.05" : "",
      Targeted && Measured ? Verdict(Median / Limit <= 1.05) : "");
  Row(Prefix + "relaunch latency, 90th percentile", LatencyText(Ours, 0.9), LatencyText(Gaps[1], 0.9),
      RatioText(Percentile(Ours, 0.9), Percentile(Gaps[1], 0.9)), "", "");
  Row(Prefix + "relaunch latency, median, beside the floor", LatencyText(Ours, 0.5), LatencyText(Gaps[2], 0.5),
      RatioText(Median, Floor), "", "");
  // Rates come from fresh runs with copies that end at once, not from the latencies above. Here
  // more is better, so the target is a lower bound.
  const auto Rates = AlternatedRates({Who.Watchdog, Who.JobLimit, Who.Floor}, Run, RateSeconds);
  Row(Prefix + "back-to-back relaunches per second", RateText(Rates[0]), RateText(Rates[1]),
      RatioText(Rates[0], Rates[1]), Targeted ? ">= 0.95" : "",
      Targeted && Rates[0] > 0 && Rates[1] > 0 ? Verdict(Rates[0] / Rates[1] >= 0.95) : "");
  Row(Prefix + "back-to-back relaunches per second, beside the floor", RateText(Rates[0]), RateText(Rates[2]),
      RatioText(Rates[0], Rates[2]), "", "");
}
