// The self-test kit's entry point: runs the Windows suites beside it against the watchdog.exe
// beside it, on the Windows it is started on, and writes one short report to the console and
// to selftest-report.txt beside it. Its exit code is 0 when no case failed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// What one run of a suite gave: each case by name.
struct Outcome {
  std::vector<std::string> Passed, Failed;
  std::map<std::string, std::vector<std::string>> Why;       // a failed case's own lines: file, line, values
  std::vector<std::pair<std::string, std::string>> Skipped;  // name, reason
  std::vector<std::string> Notes;                            // how the suite ended, where not well
};

struct Kit {
  std::wstring Folder;   // with its trailing backslash
  std::wstring Scratch;  // where the suites' output goes, removed after
  bool NestsJobs;        // a suite in a job of ours can still put its programs in jobs of its own
};

// Whether this Windows nests jobs (8 and later; Wine): a suite's own job holds what it starts,
// so ours may hold the suite. Where it cannot, a suite in ours could end nothing it started,
// so it runs in none. Tried on a process of ours, created suspended and never run.
bool NestsJobs(const std::wstring& Self) {
  const HANDLE Outer = CreateJobObjectW(nullptr, nullptr), Inner = CreateJobObjectW(nullptr, nullptr);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Created{};
  std::wstring Line = L"\"" + Self + L"\"";
  bool Nests = false;
  if (Outer != nullptr && Inner != nullptr &&
      CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &Startup,
                     &Created)) {
    Nests = AssignProcessToJobObject(Outer, Created.hProcess) && AssignProcessToJobObject(Inner, Created.hProcess);
    TerminateProcess(Created.hProcess, 1);
    WaitForSingleObject(Created.hProcess, INFINITE);
    CloseHandle(Created.hThread);
    CloseHandle(Created.hProcess);
  }
  if (Inner != nullptr) CloseHandle(Inner);
  if (Outer != nullptr) CloseHandle(Outer);
  return Nests;
}

std::wstring OwnFolder() {
  std::wstring Path(32768, L'\0');
  const DWORD Length = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
  Path.resize(Length);
  return Path.substr(0, Path.find_last_of(L'\\') + 1);
}

std::string Narrow(const std::wstring& Text) {
  const int Size = WideCharToMultiByte(CP_ACP, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<std::size_t>(Size > 0 ? Size : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, Text.c_str(), -1, Out.data(), Size, nullptr, nullptr);
  Out.resize(Out.size() - 1);
  return Out;
}

std::string ReadAll(const std::wstring& Path) {
  std::string Text;
  const HANDLE File =
      CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Text;
  char Buffer[65536];
  for (DWORD Read; ReadFile(File, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0;) Text.append(Buffer, Read);
  CloseHandle(File);
  return Text;
}

// Removes a file, or an empty folder, once nothing holds it: the programs a suite started
// inherit its output, and may hold it a moment after the suite has ended. False when it stays.
bool RemoveWhenFree(const std::wstring& Path, bool Folder) {
  for (int Tries = 0; Tries < 100; ++Tries) {
    if (Folder ? RemoveDirectoryW(Path.c_str()) : DeleteFileW(Path.c_str())) return true;
    const DWORD Error = GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND) return true;
    Sleep(100);
  }
  return false;
}

// Removes Folder and all in it, as RemoveWhenFree does each part: a suite ended at its
// deadline leaves its cases' folders behind. Folders go deepest first, once their files have.
bool RemoveTree(const std::wstring& Folder) {
  std::vector<std::wstring> Folders{Folder};
  bool Removed = true;
  for (std::size_t Next = 0; Next < Folders.size(); ++Next) {
    WIN32_FIND_DATAW Found;
    const HANDLE Search = FindFirstFileW((Folders[Next] + L"\\*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring Name = Found.cFileName;
      if (Name == L"." || Name == L"..") continue;
      const std::wstring Path = Folders[Next] + L"\\" + Name;
      if ((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Folders.push_back(Path);
      else
        Removed = RemoveWhenFree(Path, false) && Removed;
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
  }
  for (auto Each = Folders.rbegin(); Each != Folders.rend(); ++Each) Removed = RemoveWhenFree(*Each, true) && Removed;
  return Removed;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::size_t At = 0;
  for (std::size_t End; (End = Text.find('\n', At)) != std::string::npos; At = End + 1)
    Out.push_back(Text.substr(At, End - At));
  if (At < Text.size()) Out.push_back(Text.substr(At));
  for (std::string& Line : Out)
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return Out;
}

// How a suite's run ended.
struct Ending {
  DWORD ExitCode = 0xFFFFFFFF;
  bool TimedOut = false;  // it ran past its deadline and was ended
  bool AllEnded = false;  // and with it every program it had started
};

// Runs a suite of the kit with Arguments, its output to a file; what it printed, and how it
// ended. Past Seconds it is ended, in a job where Windows nests them, with all it started.
std::string RunSuite(const Kit& Where, const std::wstring& Suite, const std::wstring& Arguments, DWORD Seconds,
                     Ending& Ended) {
  // A file of its own for each run: one that a program of the last run still holds can be
  // neither removed nor made anew until it lets go.
  static int Runs = 0;
  const std::wstring Output = Where.Scratch + Suite + L"-" + std::to_wstring(++Runs) + L".out";
  SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
  const HANDLE Out = CreateFileW(Output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
                                 CREATE_ALWAYS, 0, nullptr);
  const HANDLE In =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited, OPEN_EXISTING, 0, nullptr);
  std::wstring CommandLine = L"\"" + Where.Folder + Suite + L".exe\" " + Arguments;
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In;
  Startup.hStdOutput = Out;
  Startup.hStdError = Out;
  PROCESS_INFORMATION Created{};
  Ended = Ending{};
  // Closed, it ends whatever of the suite is left.
  const HANDLE Job = Where.NestsJobs ? CreateJobObjectW(nullptr, nullptr) : nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
  Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (Job != nullptr) SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof Limits);
  if (Out != INVALID_HANDLE_VALUE && In != INVALID_HANDLE_VALUE &&
      CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &Startup,
                     &Created)) {
    const bool InJob = Job != nullptr && AssignProcessToJobObject(Job, Created.hProcess);
    ResumeThread(Created.hThread);
    CloseHandle(Created.hThread);
    if (WaitForSingleObject(Created.hProcess, Seconds * 1000) == WAIT_TIMEOUT) {
      Ended.TimedOut = true;
      Ended.AllEnded = InJob && TerminateJobObject(Job, 1);
      if (!Ended.AllEnded) TerminateProcess(Created.hProcess, 1);
      WaitForSingleObject(Created.hProcess, INFINITE);
    }
    GetExitCodeProcess(Created.hProcess, &Ended.ExitCode);
    CloseHandle(Created.hProcess);
  }
  if (Job != nullptr) CloseHandle(Job);
  if (In != INVALID_HANDLE_VALUE) CloseHandle(In);
  if (Out != INVALID_HANDLE_VALUE) CloseHandle(Out);
  std::string Printed = ReadAll(Output);
  RemoveWhenFree(Output, false);
  return Printed;
}

// The cases a suite holds, as "Suite.Case", from its --gtest_list_tests output.
std::vector<std::string> ListedCases(const std::string& Printed) {
  std::vector<std::string> Cases;
  std::string Suite;
  for (std::string Line : Lines(Printed)) {
    Line = Line.substr(0, Line.find('#'));
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    if (Line.empty()) continue;
    if (Line[0] != ' ')
      Suite = Line;
    else
      Cases.push_back(Suite + Line.substr(Line.find_first_not_of(' ')));
  }
  return Cases;
}

// The name a result line gives: up to ", where" or " (".
std::string CaseOf(const std::string& Line, std::size_t From) {
  std::string Name = Line.substr(From);
  for (const char* Stop : {", where", " ("})
    if (const std::size_t At = Name.find(Stop); At != std::string::npos) Name.resize(At);
  return Name;
}

// Reads a suite's output case by case. A case that began and gave no result ended the run:
// a crash, which fails it. Listed cases that never began failed too, unless Unrun says why
// they are skipped.
Outcome Read(const std::string& Printed, const std::vector<std::string>& Listed, const Ending& Ended, DWORD Seconds,
             const std::string& Unrun) {
  Outcome Result;
  std::set<std::string> Seen;
  std::string Running, Said;
  std::vector<std::string> Printing;  // what the running case has printed
  for (const std::string& Line : Lines(Printed)) {
    if (Line.rfind("[ RUN      ] ", 0) == 0) {
      Running = Line.substr(13);
      Said.clear();
      Printing.clear();
      continue;
    }
    if (Running.empty()) continue;
    if (Line.rfind("[       OK ] ", 0) == 0) {
      Result.Passed.push_back(CaseOf(Line, 13));
    } else if (Line.rfind("[  FAILED  ] ", 0) == 0) {
      Result.Failed.push_back(CaseOf(Line, 13));
      Result.Why[Result.Failed.back()] = Printing;
    } else if (Line.rfind("[  SKIPPED ] ", 0) == 0) {
      Result.Skipped.emplace_back(CaseOf(Line, 13), Said);
    } else {
      if (!Line.empty() && Line.find(": Skipped") == std::string::npos) Said = Line;
      if (!Line.empty()) Printing.push_back(Line);
      continue;
    }
    Seen.insert(Running);
    Running.clear();
  }
  if (!Running.empty()) {
    Result.Failed.push_back(Running);
    Result.Why[Running] = Printing;
    Seen.insert(Running);
  }
  char Code[64];
  std::snprintf(Code, sizeof Code, "0x%08lX", static_cast<unsigned long>(Ended.ExitCode));
  if (Ended.TimedOut)
    Result.Notes.push_back(
        "it had not ended after " + std::to_string(Seconds) + " seconds, so it was ended" +
        (Running.empty() ? "" : " in " + Running) +
        (Ended.AllEnded ? ", with every program it had started" : "; programs it started may still run"));
  else if (Ended.ExitCode != 0 && Ended.ExitCode != 1)
    Result.Notes.push_back(std::string("it ended with code ") + Code + (Running.empty() ? "" : ", a crash"));
  for (const std::string& Case : Listed) {
    if (Seen.contains(Case)) continue;
    if (Unrun.empty())
      Result.Failed.push_back(Case + " (not run: the suite ended early)");
    else
      Result.Skipped.emplace_back(Case, Unrun);
  }
  if (Listed.empty()) Result.Failed.push_back("(the suite itself: it listed no case, so it did not start)");
  return Result;
}

// A suite's deadline: ten minutes, several times what the slowest takes under an emulator;
// the kit's own tests set a short one through SELFTEST_DEADLINE_SECONDS.
DWORD SuiteDeadlineSeconds() {
  char Value[16] = "";
  const DWORD Length = GetEnvironmentVariableA("SELFTEST_DEADLINE_SECONDS", Value, sizeof Value);
  const unsigned long Seconds = Length > 0 && Length < sizeof Value ? std::strtoul(Value, nullptr, 10) : 0;
  return Seconds > 0 ? static_cast<DWORD>(Seconds) : 600;
}

Outcome RunAndRead(const Kit& Where, const std::wstring& Suite, const std::wstring& Filter, const std::string& Unrun) {
  Ending Ended;
  const std::wstring Only = Filter.empty() ? L"" : L" --gtest_filter=" + Filter;
  const std::vector<std::string> Listed = ListedCases(RunSuite(Where, Suite, L"--gtest_list_tests" + Only, 60, Ended));
  if (!Unrun.empty()) return Read("", Listed, Ending{0}, 0, Unrun);
  const DWORD Seconds = SuiteDeadlineSeconds();
  const std::string Printed = RunSuite(Where, Suite, L"--gtest_color=no" + Only, Seconds, Ended);
  return Read(Printed, Listed, Ended, Seconds, "");
}

std::string WindowsVersion() {
  using GetVersionRoutine = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  OSVERSIONINFOEXW Version{};
  Version.dwOSVersionInfoSize = sizeof Version;
  const auto GetVersion = reinterpret_cast<GetVersionRoutine>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (GetVersion == nullptr || GetVersion(&Version) != 0) return "Windows, version unknown";
  char Text[256];
  std::snprintf(Text, sizeof Text, "Windows %lu.%lu build %lu%s%s", Version.dwMajorVersion, Version.dwMinorVersion,
                Version.dwBuildNumber, Version.szCSDVersion[0] != 0 ? ", " : "", Narrow(Version.szCSDVersion).c_str());
  return Text;
}

bool IsWindows64Bit() {
  if (sizeof(void*) == 8) return true;
  using IsWow64Routine = BOOL(WINAPI*)(HANDLE, BOOL*);
  const auto IsWow64 = reinterpret_cast<IsWow64Routine>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL Wow64 = FALSE;
  return IsWow64 != nullptr && IsWow64(GetCurrentProcess(), &Wow64) && Wow64;
}

// The report, written line by line as the suites run, so that a kit ended from outside (or
// hung in a suite) still leaves what it found.
struct ReportFile {
  HANDLE File = INVALID_HANDLE_VALUE;
  bool Lost = false;  // a line could not be written
};

void Say(ReportFile& To, const std::string& Line) {
  const std::string Text = Line + "\r\n";
  DWORD Written = 0;
  if (To.File == INVALID_HANDLE_VALUE ||
      !WriteFile(To.File, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr) || Written != Text.size())
    To.Lost = true;
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  Kit Where{OwnFolder(), L"", false};
  std::wstring Temp(MAX_PATH + 1, L'\0');
  Temp.resize(GetTempPathW(static_cast<DWORD>(Temp.size()), Temp.data()));
  Where.Scratch = Temp + L"watchdog-selftest-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(Where.Scratch.c_str(), nullptr);
  // The suites' temporary folders go in ours, so that what a suite ended early left goes too.
  const std::wstring SuitesTemp = Where.Scratch + L"temp";
  CreateDirectoryW(SuitesTemp.c_str(), nullptr);
  SetEnvironmentVariableW(L"TEMP", SuitesTemp.c_str());
  SetEnvironmentVariableW(L"TMP", SuitesTemp.c_str());

  const std::wstring Saved = Where.Folder + L"selftest-report.txt";
  ReportFile Report;
  Report.File = CreateFileW(Saved.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_WRITE_THROUGH, nullptr);
  const int Bits = sizeof(void*) * 8;
  Say(Report, "watchdog " WATCHDOG_VERSION " self-test, " + std::to_string(Bits) + "-bit kit");
  Say(Report, WindowsVersion() + ", " + (IsWindows64Bit() ? "64-bit" : "32-bit") + " Windows");
  Say(Report, "Code pages: ANSI " + std::to_string(GetACP()) + ", OEM " + std::to_string(GetOEMCP()));
  Say(Report, "Kit: " + Narrow(Where.Folder));
  Where.NestsJobs = NestsJobs(Where.Folder + L"selftest.exe");
  if (!Where.NestsJobs)
    Say(Report,
        "Jobs: this Windows does not nest them (Vista or 7, or a kit started in a job): what a case "
        "started is ended by its parent ids instead, and a suite past its deadline alone.");
  // An antivirus that quarantines the unsigned program leaves the kit without it.
  const std::wstring Product = Where.Folder + L"watchdog.exe";
  const bool Present = GetFileAttributesW(Product.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!Present) {
    Say(Report, "watchdog.exe is missing: it is not at " + Narrow(Product) + ".");
    Say(Report, "An antivirus may have quarantined it: restore it there from the zip, and run the kit again.");
  }
  Say(Report, "");

  std::size_t Passed = 0, Failed = 0, Skipped = 0;
  // Each suite is reported as soon as it has run.
  const auto Tell = [&](const std::string& Title, const Outcome& Result) {
    Passed += Result.Passed.size();
    Failed += Result.Failed.size();
    Skipped += Result.Skipped.size();
    Say(Report, Title + ": " + std::to_string(Result.Passed.size()) + " passed, " +
                    std::to_string(Result.Failed.size()) + " failed, " + std::to_string(Result.Skipped.size()) +
                    " skipped");
    for (const std::string& Note : Result.Notes) Say(Report, "  note: " + Note);
    // Each failure as the suite told it (file, line, expected and actual; a timing case its
    // figure beside its bound), so that a report from any Windows says what went wrong.
    constexpr std::size_t MostLines = 24;
    for (const std::string& Case : Result.Failed) {
      Say(Report, "  failed: " + Case);
      const auto Lines = Result.Why.find(Case);
      if (Lines == Result.Why.end()) continue;
      for (std::size_t Line = 0; Line < Lines->second.size() && Line < MostLines; ++Line)
        Say(Report, "    " + Lines->second[Line]);
      if (Lines->second.size() > MostLines)
        Say(Report, "    (" + std::to_string(Lines->second.size() - MostLines) + " more lines)");
    }
    // One line per reason where many cases share it.
    std::vector<std::string> Reasons;
    for (const auto& Skip : Result.Skipped)
      if (std::find(Reasons.begin(), Reasons.end(), Skip.second) == Reasons.end()) Reasons.push_back(Skip.second);
    for (const std::string& Reason : Reasons) {
      const auto Sharing = std::count_if(Result.Skipped.begin(), Result.Skipped.end(),
                                         [&](const auto& Skip) { return Skip.second == Reason; });
      if (Sharing > 3) {
        Say(Report, "  skipped " + std::to_string(Sharing) + " cases: " + Reason);
        continue;
      }
      for (const auto& [Case, Why] : Result.Skipped)
        if (Why == Reason) {
          std::string Line = "  skipped: ";
          Line += Case;
          Line += ": ";
          Line += Why;
          Say(Report, Line);
        }
    }
  };

  // A watchdog that starts nothing would make every end-to-end case wait out its time-outs.
  Outcome Smoke;
  if (Present)
    Smoke = RunAndRead(Where, L"e2e_test", L"Watchdog.StartsItsTarget", "");
  else
    Smoke.Failed.push_back("Watchdog.StartsItsTarget (not run: watchdog.exe is missing)");
  Tell("watchdog.exe starts a target", Smoke);
  const bool Starts = Smoke.Failed.empty() && !Smoke.Passed.empty();
  const std::string Broken = Present ? "watchdog.exe started no target, so the other end-to-end cases were not run"
                                     : "watchdog.exe is missing";
  Tell("text rules", RunAndRead(Where, L"text_test", L"", ""));
  Tell("lookup and launch", RunAndRead(Where, L"process_test", L"", ""));
  Tell("watchdog.exe against real processes",
       RunAndRead(Where, L"e2e_test", L"-Watchdog.StartsItsTarget", Starts ? "" : Broken));
  if (!RemoveTree(Where.Scratch.substr(0, Where.Scratch.size() - 1)))
    Say(Report, "note: " + Narrow(Where.Scratch) + " could not be removed");

  Say(Report, "");
  Say(Report, "To send it in: attach selftest-report.txt, beside selftest.exe, to an issue where you got");
  Say(Report, "this release, and name the zip you ran. A skipped case says why it could not run here.");
  Say(Report, std::to_string(Passed) + " passed, " + std::to_string(Failed) + " failed");

  if (Report.Lost) std::printf("The report could not be written beside selftest.exe: copy it from this window.\n");
  if (Report.File != INVALID_HANDLE_VALUE) CloseHandle(Report.File);

  // Started by a double-click, the console closes with us: keep it open to be read.
  DWORD Attached[2];
  if (GetConsoleProcessList(Attached, 2) == 1) {
    std::printf("Press Enter to close this window.\n");
    std::getchar();
  }
  return Failed == 0 ? 0 : 1;
}
