// The processes a test starts, ended with all they started on every path out of the test:
// on Linux the test process is their subreaper (what a killed watchdog launched is reaped here
// too) and each program leads a process group of its own; on Windows they all belong to one job.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
using SystemPid = DWORD;
#else
#include <sys/types.h>

#include <set>
using SystemPid = pid_t;
#endif

class ProcessGuard {
 public:
  ProcessGuard();
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // Starts Argv with stdout and stderr to Output, in Directory when one is given: on Windows
  // each part quoted, on Linux in a group of its own, so that what it starts ends with it.
  SystemPid Start(const std::vector<std::string>& Argv, const std::string& Output = Discarded,
                  const std::string& Directory = "");
  // Its exit status once it has ended (and on Linux, reaped); -1 while it runs.
  long ExitStatus(SystemPid Pid) const;
  // Ends with the rest a running process that something else started.
  void Watch(SystemPid Pid);
  void EndAll();

#ifdef _WIN32
  static constexpr const char* Discarded = "NUL";
  // Starts CommandLine with stdout and stderr to Output (a file, or "CONOUT$": our console), in
  // Directory when one is given; the handle stays the guard's.
  HANDLE Spawn(const std::string& CommandLine, const std::string& Output = Discarded,
               const std::string& Directory = "");
  // The same with a command line of wide characters, as a user may type one.
  HANDLE Spawn(const std::wstring& CommandLine, const std::string& Output = Discarded,
               const std::string& Directory = "");

 private:
  HANDLE Job;
  bool InJob = true;  // everything started is in Job: where not, EndAll ends it by parent ids
  std::vector<HANDLE> Processes;
#else
  static constexpr const char* Discarded = "/dev/null";
  // Starts Argv; Group puts it in a process group of its own. Environment adds variables to
  // ours.
  pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Output = Discarded, bool Group = false,
              const std::vector<std::string>& Environment = {}, const std::string& Directory = "");
  // Ends the process group Leader leads, as Spawn with Group does.
  void WatchGroup(pid_t Leader) {
    Pids.insert(Leader);
    Groups.insert(Leader);
  }

 private:
  std::set<pid_t> Pids;
  std::set<pid_t> Groups;
#endif
};
