#include "tests/support/support.h"

#include "tests/support/deadline.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device Random;
  for (;;) {
    const fs::path Candidate = fs::temp_directory_path() / ("watchdog-test-" + std::to_string(Random()));
    if (fs::create_directory(Candidate)) {
      Path = Candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code Ignored;
  fs::remove_all(Path, Ignored);
}

// In the platform's own separators, as a user would type the path.
std::string TempDir::operator/(const std::string& Name) const {
  return (fs::path(Path) / Name).make_preferred().string();
}

std::string CopyExecutable(const std::string& From, const std::string& To) {
  fs::create_directories(fs::path(To).parent_path());
  fs::copy_file(From, To, fs::copy_options::overwrite_existing);
  fs::permissions(To, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
  return To;
}

void WriteFile(const std::string& Path, const std::string& Text, int Mode) {
  std::ofstream(Path, std::ios::binary) << Text;
  fs::permissions(Path, static_cast<fs::perms>(Mode));
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string UniqueProgramName(const std::string& Stem) {
  return ProgramName(Stem + std::to_string(std::random_device()()));
}

std::string UpperAscii(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Filled(std::string Text, const Placeholders& Values) {
  for (const auto& [Placeholder, Value] : Values)
    for (std::size_t At = 0; (At = Text.find(Placeholder, At)) != std::string::npos; At += Value.size())
      Text.replace(At, Placeholder.size(), Value);
  return Text;
}

bool HoldsFor(const std::function<bool()>& Condition, std::chrono::milliseconds Period) {
  return !WaitUntil([&] { return !Condition(); }, Period);
}

std::vector<TargetStart> ReadStarts(const std::string& TargetPath) {
  std::vector<TargetStart> Starts;
  std::istringstream Log(ReadFile(TargetPath + ".log"));
  for (std::string Line; std::getline(Log, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::vector<std::string> Fields;
    std::size_t At = 0;
    for (std::size_t Tab; (Tab = Line.find('\t', At)) != std::string::npos; At = Tab + 1)
      Fields.push_back(Line.substr(At, Tab - At));
    Fields.push_back(Line.substr(At));
    if (Fields.size() < 4) continue;
    Starts.push_back({std::strtoul(Fields[0].c_str(), nullptr, 10), Fields[1], Fields[2], Fields[3],
                      std::vector<std::string>(Fields.begin() + 4, Fields.end())});
  }
  return Starts;
}

unsigned long AwaitLoggedStart(const std::string& TargetPath, std::size_t Count, std::chrono::milliseconds Deadline) {
  Step("awaiting start " + std::to_string(Count) + " of " + TargetPath);
  if (WaitUntil([&] { return ReadStarts(TargetPath).size() >= Count; }, Deadline))
    return ReadStarts(TargetPath)[Count - 1].Pid;
  ADD_FAILURE() << "start " << Count << " of " << TargetPath << " did not come; " << ReadStarts(TargetPath).size()
                << " did";
  return 0;
}
