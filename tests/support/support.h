// What the process tests share on every platform: scratch folders, files, polling, the log.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder in the system's temporary folder, removed with everything in it.
struct TempDir {
  std::string Path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& Name) const;
};

// Copies an executable, creating folders as needed, and returns the destination.
std::string CopyExecutable(const std::string& From, const std::string& To);
void WriteFile(const std::string& Path, const std::string& Text, int Mode = 0644);
std::string ReadFile(const std::string& Path);

// Text with a-z made A-Z, for names in another letter case.
std::string UpperAscii(std::string Text);

// A table's text with each of its placeholders ("{dir}", "{name}", ...), wherever it stands,
// replaced by its value: the one way a row names what only its case knows.
using Placeholders = std::vector<std::pair<std::string, std::string>>;
std::string Filled(std::string Text, const Placeholders& Values);

// Polls until Condition holds; false when the deadline passed first.
bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline = std::chrono::seconds(30));

// True when Condition held throughout Period: for what must not happen meanwhile.
bool HoldsFor(const std::function<bool()>& Condition, std::chrono::milliseconds Period);

// One start of the test target, as it logged it in "<its path>.log".
struct TargetStart {
  unsigned long Pid = 0;
  std::string Given;  // what it was given: its open descriptors (POSIX), or its start-up report (Windows)
  std::string Directory;
  std::string Mark;  // its $TARGET_MARK
  std::vector<std::string> Arguments;
};
std::vector<TargetStart> ReadStarts(const std::string& TargetPath);

// The pid of the Count-th start of the target at TargetPath, once it has logged it; 0, and a
// test failure, when it has not by the deadline.
unsigned long AwaitLoggedStart(const std::string& TargetPath, std::size_t Count,
                               std::chrono::milliseconds Deadline = std::chrono::seconds(30));
