// The lookup-and-launch suites' fixture: the program's own routines, run against real
// processes in a scratch folder, on Linux and on Windows alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process/uProcess.h"
#include "tests/support/case_name.h"
#include "tests/support/processes.h"

// The current folder and PATH as a case found them, given back on every way out of it, a failed
// assertion's too; a PATH that was unset is unset again.
struct FolderAndPathKept {
  std::filesystem::path Folder = std::filesystem::current_path();
  std::optional<std::string> Path =
      std::getenv("PATH") != nullptr ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt;
  FolderAndPathKept() = default;
  FolderAndPathKept(const FolderAndPathKept&) = delete;
  FolderAndPathKept& operator=(const FolderAndPathKept&) = delete;
  ~FolderAndPathKept() {
    std::filesystem::current_path(Folder);
    SetVariable("PATH", Path ? Path->c_str() : nullptr);
  }
};

class Processes : public testing::Test {
 protected:
  TempDir Dir;
  ProcessGuard Guard;
  std::vector<SystemPid> Started;  // by the routine under test, in order

  // A copy of the test target at Name in the scratch folder.
  std::string CopyTarget(const std::string& Name) const { return CopyExecutable(TargetProgram(), Dir / Name); }
  // The same with a name no other test uses.
  std::string Target(const std::string& Stem = "target") const { return CopyTarget(UniqueProgramName(Stem)); }

  // Runs a copy, as a user would start it, once it is running its main.
  SystemPid Run(const std::string& Path) {
    const std::size_t Before = ReadStarts(Path).size();
    const SystemPid Pid = Guard.Start({Path});
    EXPECT_NE(AwaitLoggedStart(Path, Before + 1), 0u) << Path;
    return Pid;
  }

  // How many starts each of Paths has logged. Each start is registered as it is counted, so
  // that the test ends it, rightly started or not: one seen only by a later read could be
  // left running.
  std::vector<std::size_t> WatchStarts(const std::vector<std::string>& Paths) {
    std::vector<std::size_t> Counts;
    for (const std::string& Path : Paths) {
      const std::vector<TargetStart> Starts = ReadStarts(Path);
      for (const TargetStart& Each : Starts) Guard.Watch(static_cast<SystemPid>(Each.Pid));
      Counts.push_back(Starts.size());
    }
    return Counts;
  }

  // Starts through the routine under test; the handle is the caller's to close.
  HANDLE Start(const std::string& CommandLine, const std::string& LoggedBy) {
    const std::size_t Before = ReadStarts(LoggedBy).size();
    const HANDLE Process = StartProcess(CommandLine, SW_SHOWNORMAL);
    if (Process != nullptr)
      if (const auto Pid = static_cast<SystemPid>(AwaitLoggedStart(LoggedBy, Before + 1)); Pid != 0) {
        Started.push_back(Pid);
        Guard.Watch(Pid);
      }
    return Process;
  }
};

using table::operator<<;  // NOLINT(misc-unused-using-decls): GoogleTest prints a row through it

struct RefusedCase {
  std::string Name;
  std::string CommandLine = {};  // of "{dir}" and "{ext}", a program's file name's end
};

class Refused : public Processes, public testing::WithParamInterface<RefusedCase> {};
