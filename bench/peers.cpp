// The peers: the same target under the supervisors Linux users pick instead, one row each,
// and their latencies as data for the picture.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"

using namespace std::chrono_literals;

namespace {

// The temporary stream closes at the end of its own statement, so the text is written out before
// the mode is set. Earlier contents are replaced.
void WriteText(const std::string& Path, const std::string& Text, mode_t Mode = 0644) {
  std::ofstream(Path, std::ios::binary) << Text;
  // A stream creates files without execute permission, which a run script needs; setting the mode
  // afterwards also covers a file that already existed.
  chmod(Path.c_str(), Mode);
}

// A service folder whose run script executes the target, as runsv, supervise and
// s6-supervise expect one.
std::string ServiceFolder(const std::string& Name, const std::string& Target) {
  std::string Service = Folder + "/" + Name;
  mkdir(Service.c_str(), 0755);
  // With exec the shell becomes the target, so the supervisor's direct child is the measured
  // program and not a shell around it.
  WriteText(Service + "/run", "#!/bin/sh\nexec " + Target + "\n", 0755);
  return Service;
}

// supervisord, with the settings that let it restart a quick exit, or with its stock ones.
std::string SupervisordConfig(const std::string& Target, bool Tuned) {
  // Two names, because Peers writes both configurations before either is used.
  std::string Config = Folder + (Tuned ? "/supervisord-tuned.conf" : "/supervisord-stock.conf");
  std::string Text = "[supervisord]\nnodaemon=true\nlogfile=" + Folder + "/supervisord.log\npidfile=" + Folder +
                     "/supervisord.pid\n\n[program:target]\ncommand=" + Target + "\n";
  // By default supervisord takes an exit within the first second for a failed start, backs off and
  // soon gives up, and does not restart an expected exit status. With startsecs=0 a 300 ms run
  // counts as started, and autorestart=true restarts it whatever its status.
  if (Tuned) Text += "autorestart=true\nstartsecs=0\nstartretries=1000000\n";
  WriteText(Config, Text);
  return Config;
}

// Looks in fixed folders, not in PATH; the first executable match wins, and an empty result means
// none was found. The loop's Folder hides the outer one that the functions above write into.
std::string Found(const std::string& Program) {
  for (const char* Folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
    if (access((Folder + Program).c_str(), X_OK) == 0) return Folder + Program;
  return "";
}

// The arguments are built before Add looks for the program, so service folders and configurations
// are written even for a row that is then left out.
std::vector<Launcher> Peers(const Contenders& Who, const std::string& Target) {
  std::vector<Launcher> All = {Who.Watchdog, Who.JobLimit, Who.Floor};
  const auto Add = [&](const std::string& Program, std::vector<std::string> Arguments, const std::string& Name) {
    const std::string Path = Found(Program);
    if (Path.empty()) {
      std::fprintf(stderr, "bench: %s is not installed; its row is left out\n", Program.c_str());
      return;
    }
    // The found path becomes the first argument: -n, -c, file turns into /usr/bin/supervisord, -n,
    // -c, file.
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

}  // namespace

// Measures the launchers one after another, giving each a table row and a data line. Inside the
// loop, Who is the current launcher and hides the parameter.
void PeerTable(const Contenders& Who, const std::string& Target, const std::string& DataPath) {
  const std::vector<Launcher> All = Peers(Who, Target);
  std::printf("| %-36s | %-12s | %-12s | %-12s | %-9s | %-8s | %-8s |\n", "Supervisor", "300 ms runs", "1.5 s runs",
              "idle CPU 10 s", "idle csw", "VmHWM", "b2b rate");
  // 38 dashes span the 36-character name column and the blank on either side.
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
    // Shows each row once it is measured, even where stdout is a pipe or file.
    std::fflush(stdout);
    // Quotes keep a name with blanks or commas in one field. Nanoseconds become microseconds, so
    // 2500000 is written as 2500, and 0 stays the mark for none.
    Data << '"' << Who.Name << "\" " << Short / 1000 << ' ' << Long / 1000 << '\n';
  }
}
