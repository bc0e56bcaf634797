// The Windows rows: watchdog.exe under Wine beside a CreateProcessA loop that walks a fresh
// tool-help listing before each start (the job's limit) and one that does not (the floor),
// the lookup beside a bare walk, and the idle cost; for the 64-bit and the 32-bit build.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "bench/measure.h"

namespace {

struct WindowsBuild {
  std::string Name, Folder, Loader;
};

void BuildRows(const WindowsBuild& Build, const Settings& Run) {
  const std::string Target = Folder + "/target.exe";
  std::filesystem::copy_file(Build.Folder + "/bench_target.exe", Target,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string Bare = Build.Folder + "/bare_launcher.exe";
  const Contenders Who{{{Build.Loader, Build.Folder + "/watchdog.exe", WinePath(Target)}, "watchdog.exe", true},
                       {{Build.Loader, Bare, "--scan", WinePath(Target)}, "job limit", true},
                       {{Build.Loader, Bare, WinePath(Target)}, "floor", true}};
  const std::string Prefix = Build.Name + " watchdog.exe: ";
  RelaunchRows(Who, Run, Prefix, true, 3.0 * Run.RateSeconds);
  // The lookup beside a bare walk of the listing, both timed inside Wine.
  const std::string Output = Folder + "/lookup.txt";
  const pid_t Lookup = Spawn({Build.Loader, Build.Folder + "/bench_lookup.exe"}, {}, Output);
  const auto Deadline = Clock::now() + std::chrono::minutes(2);
  while (waitpid(Lookup, nullptr, WNOHANG) == 0 && Clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EndGroup(Lookup);  // what is left of it past the deadline; its figures stay unread
  double LookupNs = 0, WalkNs = 0;
  std::size_t Listed = 0;
  std::istringstream(ReadText(Output)) >> LookupNs >> WalkNs >> Listed;
  Row(Prefix + "lookup (" + std::to_string(Listed) + " listed)", Microseconds(LookupNs), Microseconds(WalkNs),
      Number(LookupNs / WalkNs, "%.2f"), "", "");
  Row(Prefix + "lookup per listed process", Number(LookupNs / static_cast<double>(Listed) / 1000, "%.2f us"),
      Number(WalkNs / static_cast<double>(Listed) / 1000, "%.2f us"), Number(LookupNs / WalkNs, "%.2f"), "", "");
  IdleRows(Idle(Who.Watchdog, Run.WaitSeconds), Prefix, Run.WaitSeconds);
}

}  // namespace

// Where scripts/bench has made a Wine prefix ready and the builds are there.
void WindowsRows(const Settings& Run) {
  if (std::getenv("WINEPREFIX") == nullptr) return;
  for (const WindowsBuild& Build :
       {WindowsBuild{"64-bit", WIN64_FOLDER, WINE64_LOADER}, WindowsBuild{"32-bit", WIN32_FOLDER, WINE32_LOADER}})
    if (!Build.Loader.empty() && access((Build.Folder + "/bench_lookup.exe").c_str(), F_OK) == 0) BuildRows(Build, Run);
}
