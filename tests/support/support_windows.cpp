#include "tests/support/support_windows.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/deadline.h"
#include "tests/support/processes.h"

std::string WatchdogProgram() { return BesideUs("watchdog.exe"); }
std::string TargetProgram() { return BesideUs("test_target.exe"); }

std::string ProgramName(const std::string& Stem) { return Stem + ".exe"; }
std::string SearchKey(const std::string& Path) { return Path.substr(Path.find_last_of("\\/") + 1); }

void SetVariable(const std::string& Name, const char* Value) { SetEnvironmentVariableA(Name.c_str(), Value); }

std::string BesideUs(const std::string& Name) {
  char Self[MAX_PATH * 4];
  const DWORD Length = GetModuleFileNameA(nullptr, Self, sizeof Self);
  std::string Folder(Self, Length);
  return Folder.substr(0, Folder.find_last_of("\\/") + 1) + Name;
}

std::string Quoted(const std::string& Path) { return '"' + Path + '"'; }

std::string Ansi(const std::wstring& Text) {
  std::string Out(Text.size() * 2 + 1, '\0');
  Out.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, Text.c_str(), -1, Out.data(),
                                                          static_cast<int>(Out.size()), nullptr, nullptr)) -
             1);
  return Out;
}

std::wstring Wide(const std::string& Text) {
  std::wstring Out(Text.size() + 1, L'\0');
  Out.resize(static_cast<std::size_t>(
                 MultiByteToWideChar(CP_ACP, 0, Text.c_str(), -1, Out.data(), static_cast<int>(Out.size()))) -
             1);
  return Out;
}

// Vista and 7 do not nest jobs: a kit started in a job (by a deployment tool, a task) cannot put
// what a case starts in a job of its own. TEST_WITHOUT_JOBS makes it so anywhere.
ProcessGuard::ProcessGuard()
    : Job(GetEnvironmentVariableA("TEST_WITHOUT_JOBS", nullptr, 0) == 0 ? CreateJobObjectA(nullptr, nullptr)
                                                                        : nullptr) {
  if (Job == nullptr) {
    InJob = false;
    return;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
  Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof Limits);
}

ProcessGuard::~ProcessGuard() {
  EndAll();
  if (Job != nullptr) CloseHandle(Job);
}

HANDLE ProcessGuard::Spawn(const std::string& CommandLine, const std::string& Output, const std::string& Directory) {
  return Spawn(Wide(CommandLine), Output, Directory);
}

namespace {

// Whether the start of CommandLine is to stall on purpose, as one held inside Windows' start
// would, to show a case past its deadline: where TEST_STALL_START is its program's file name.
bool StallAsked(const std::wstring& CommandLine) {
  char Stalled[MAX_PATH];
  const DWORD Length = GetEnvironmentVariableA("TEST_STALL_START", Stalled, sizeof Stalled);
  if (Length == 0 || Length >= sizeof Stalled) return false;
  const bool Quoted = !CommandLine.empty() && CommandLine[0] == L'"';
  std::wstring Program =
      CommandLine.substr(Quoted ? 1 : 0, CommandLine.find(Quoted ? L'"' : L' ', 1) - (Quoted ? 1 : 0));
  Program = Program.substr(Program.find_last_of(L"\\/") + 1);
  return Ansi(Program) == Stalled;
}

}  // namespace

HANDLE ProcessGuard::Spawn(const std::wstring& CommandLine, const std::string& Output, const std::string& Directory) {
  Step("starting " + Ansi(CommandLine));
  SECURITY_ATTRIBUTES Inheritable{sizeof Inheritable, nullptr, TRUE};
  const bool Console = Output == "CONOUT$";
  const HANDLE Out = CreateFileA(Output.c_str(), Console ? GENERIC_READ | GENERIC_WRITE : FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &Inheritable,
                                 Console ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = nullptr;
  Startup.hStdOutput = Out;
  Startup.hStdError = Out;
  PROCESS_INFORMATION Created{};
  std::wstring Line = CommandLine;
  const std::wstring Folder = Wide(Directory);
  const BOOL Started = CreateProcessW(nullptr, Line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                      Folder.empty() ? nullptr : Folder.c_str(), &Startup, &Created);
  const DWORD Error = GetLastError();
  CloseHandle(Out);
  if (!Started) throw std::runtime_error("cannot start a program: error " + std::to_string(Error));
  // Made, never resumed nor in the case's job: half created.
  if (StallAsked(CommandLine))
    for (;;) Sleep(INFINITE);
  InJob = InJob && AssignProcessToJobObject(Job, Created.hProcess);
  ResumeThread(Created.hThread);
  CloseHandle(Created.hThread);
  Processes.push_back(Created.hProcess);
  return Created.hProcess;
}

DWORD ProcessGuard::Start(const std::vector<std::string>& Argv, const std::string& Output,
                          const std::string& Directory) {
  std::string CommandLine;
  for (const std::string& Part : Argv) {
    if (!CommandLine.empty()) CommandLine += ' ';
    CommandLine += Quoted(Part);
  }
  return GetProcessId(Spawn(CommandLine, Output, Directory));
}

long ProcessGuard::ExitStatus(DWORD Pid) const {
  for (const HANDLE Process : Processes)
    if (GetProcessId(Process) == Pid) {
      const DWORD Code = ExitCode(Process);
      return Code == STILL_ACTIVE ? -1 : static_cast<long>(Code);
    }
  return -1;
}

// It joins the job, so that ending it can't hit another process given its identifier
// meanwhile, and no handle to it stays open to change the count a test reads.
void ProcessGuard::Watch(DWORD Pid) {
  const HANDLE Process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, Pid);
  if (Process == nullptr) return;
  InJob = InJob && AssignProcessToJobObject(Job, Process);
  CloseHandle(Process);
}

void ProcessGuard::EndAll() {
  // Without a job, what the programs started is found by the parent ids, while they still run.
  if (!InJob) EndAllWeStarted();
  if (Job != nullptr) TerminateJobObject(Job, 1);
  for (HANDLE Process : Processes) {
    TerminateProcess(Process, 1);
    WaitForSingleObject(Process, 10000);
    CloseHandle(Process);
  }
  Processes.clear();
}

void Kill(DWORD Pid) {
  Step("ending process " + std::to_string(Pid));
  const HANDLE Process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Pid);
  if (Process == nullptr) return;
  TerminateProcess(Process, 1);
  WaitForSingleObject(Process, 10000);
  CloseHandle(Process);
}

DWORD ExitCode(HANDLE Process) {
  DWORD Code = STILL_ACTIVE;
  GetExitCodeProcess(Process, &Code);
  return Code;
}

namespace {

// One handle of the system's handle table, by its holder's id.
struct SystemHandle {
  ULONG_PTR Pid;
  ULONG_PTR Value;
  ACCESS_MASK Access;
};

// The extended table (SystemExtendedHandleInformation, since XP) gives every id in full: the
// older one keeps only the low 16 bits of it on Windows, so a process whose id is 65,536 or
// more would hold no handle there.
struct ExtendedHandle {
  PVOID Object;
  ULONG_PTR Pid;
  ULONG_PTR Value;
  ACCESS_MASK Access;
  USHORT CreatorBackTraceIndex;
  USHORT ObjectType;
  ULONG Attributes;
  ULONG Reserved;
};
struct ExtendedHandles {
  ULONG_PTR Count;
  ULONG_PTR Reserved;
  ExtendedHandle Handles[1];
};

std::vector<SystemHandle> HandlesOf(DWORD Pid) {
  std::vector<char> Table(1 << 16);
  ULONG Needed = 0;
  NTSTATUS Status;
  while ((Status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(64), Table.data(),
                                            static_cast<ULONG>(Table.size()), &Needed)) ==
         static_cast<NTSTATUS>(0xC0000004))  // too small
    Table.resize(Table.size() * 2);
  if (Status != 0) throw std::runtime_error("no handle table");
  const auto* All = reinterpret_cast<const ExtendedHandles*>(Table.data());
  std::vector<SystemHandle> Held;
  for (ULONG_PTR I = 0; I < All->Count; ++I)
    if (All->Handles[I].Pid == Pid)
      Held.push_back({All->Handles[I].Pid, All->Handles[I].Value, All->Handles[I].Access});
  return Held;
}

}  // namespace

std::size_t HandleCount(DWORD Pid) { return HandlesOf(Pid).size(); }

unsigned long long ContextSwitches(DWORD Pid) {
  std::vector<char> Table(1 << 18);
  ULONG Needed = 0;
  NTSTATUS Status;
  while ((Status = NtQuerySystemInformation(SystemProcessInformation, Table.data(), static_cast<ULONG>(Table.size()),
                                            &Needed)) == static_cast<NTSTATUS>(0xC0000004))  // too small
    Table.resize(Table.size() * 2);
  if (Status != 0) throw std::runtime_error("no process information");
  // Each process's record, its threads' records right after it.
  for (std::size_t At = 0;;) {
    const auto* Process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(Table.data() + At);
    if (reinterpret_cast<ULONG_PTR>(Process->UniqueProcessId) == Pid) {
      const auto* Threads = reinterpret_cast<const SYSTEM_THREADS*>(Process + 1);
      unsigned long long Switches = 0;
      for (ULONG I = 0; I < Process->NumberOfThreads; ++I) Switches += Threads[I].ContextSwitchCount;
      return Switches;
    }
    if (Process->NextEntryOffset == 0) return 0;
    At += Process->NextEntryOffset;
  }
}

void PrintTo(const HeldProcess& Held, std::ostream* Out) {
  static constexpr std::pair<ACCESS_MASK, const char*> Names[] = {
      {SYNCHRONIZE, "SYNCHRONIZE"},
      {PROCESS_TERMINATE, "PROCESS_TERMINATE"},
      {PROCESS_CREATE_THREAD, "PROCESS_CREATE_THREAD"},
      {PROCESS_VM_OPERATION, "PROCESS_VM_OPERATION"},
      {PROCESS_VM_READ, "PROCESS_VM_READ"},
      {PROCESS_VM_WRITE, "PROCESS_VM_WRITE"},
      {PROCESS_DUP_HANDLE, "PROCESS_DUP_HANDLE"},
      {PROCESS_CREATE_PROCESS, "PROCESS_CREATE_PROCESS"},
      {PROCESS_SET_QUOTA, "PROCESS_SET_QUOTA"},
      {PROCESS_SET_INFORMATION, "PROCESS_SET_INFORMATION"},
      {PROCESS_QUERY_INFORMATION, "PROCESS_QUERY_INFORMATION"},
      {PROCESS_SUSPEND_RESUME, "PROCESS_SUSPEND_RESUME"},
      {0x1000, "PROCESS_QUERY_LIMITED_INFORMATION"},
      {DELETE, "DELETE"},
      {READ_CONTROL, "READ_CONTROL"},
      {WRITE_DAC, "WRITE_DAC"},
      {WRITE_OWNER, "WRITE_OWNER"},
  };
  *Out << "process " << Held.Pid << " opened for ";
  ACCESS_MASK Left = Held.Access;
  const char* Joint = "";
  for (const auto& [Right, Name] : Names)
    if ((Left & Right) != 0) {
      *Out << Joint << Name;
      Joint = " | ";
      Left &= ~Right;
    }
  if (Left != 0 || Held.Access == 0) *Out << Joint << "0x" << std::hex << Left << std::dec;
}

std::vector<HeldProcess> ProcessesHeldBy(HANDLE Owner) {
  std::vector<HeldProcess> Processes;
  for (const SystemHandle& Handle : HandlesOf(GetProcessId(Owner))) {
    // A copy that may be asked its process id, whatever access the original has.
    HANDLE Copy = nullptr;
    if (!DuplicateHandle(Owner, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(Handle.Value)),
                         GetCurrentProcess(), &Copy, PROCESS_QUERY_INFORMATION, FALSE, 0))
      continue;
    // Only a process handle has a process id.
    if (const DWORD Pid = GetProcessId(Copy); Pid != 0) Processes.push_back({Pid, Handle.Access});
    CloseHandle(Copy);
  }
  return Processes;
}

std::set<DWORD> WaitedOnBy(DWORD Watchdog) {
  std::set<DWORD> Held;
  const HANDLE Process = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION, FALSE, Watchdog);
  if (Process == nullptr) return Held;
  for (const HeldProcess& Each : ProcessesHeldBy(Process)) Held.insert(Each.Pid);
  CloseHandle(Process);
  return Held;
}

std::map<std::string, std::size_t> OwnHoldings() { return {{"handles", HandleCount(GetCurrentProcessId())}}; }

void EndAllWeStarted() {
  // Again until none is left: one may have started another meanwhile. A process listed with
  // our id as its parent's but made before us is another's, the id reused.
  FILETIME Ours{}, Unused{};
  GetProcessTimes(GetCurrentProcess(), &Ours, &Unused, &Unused, &Unused);
  for (int Round = 0; Round < 20; ++Round) {
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<DWORD, DWORD>> Listed;  // id, parent's id
    PROCESSENTRY32 Entry{};
    Entry.dwSize = sizeof Entry;
    for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry))
      Listed.emplace_back(Entry.th32ProcessID, Entry.th32ParentProcessID);
    CloseHandle(Snapshot);
    std::vector<DWORD> Below{GetCurrentProcessId()};
    for (std::size_t Next = 0; Next < Below.size(); ++Next)
      for (const auto& [Id, Parent] : Listed)
        if (Parent == Below[Next] && Id != Parent && std::find(Below.begin(), Below.end(), Id) == Below.end())
          Below.push_back(Id);
    Below.erase(Below.begin());
    std::size_t Ended = 0;
    for (const DWORD Id : Below) {
      const HANDLE Process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, Id);
      if (Process == nullptr) continue;
      FILETIME Created{};
      GetProcessTimes(Process, &Created, &Unused, &Unused, &Unused);
      const auto Time = [](const FILETIME& At) { return (ULONGLONG{At.dwHighDateTime} << 32) | At.dwLowDateTime; };
      // Wine tells no other process's times: 0 there.
      if (Time(Created) >= Time(Ours) || Time(Created) == 0) Ended += TerminateProcess(Process, 1);
      CloseHandle(Process);
    }
    if (Ended == 0) return;
    Sleep(50);
  }
}

void EndThisProcess(int Code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Code));
  for (;;) Sleep(INFINITE);
}

namespace {

DWORD WINAPI RunRoutine(void* Routine) {
  reinterpret_cast<void (*)()>(Routine)();
  return 0;
}

}  // namespace

void RunBeside(void (*Routine)()) {
  const HANDLE Thread = CreateThread(nullptr, 0, RunRoutine, reinterpret_cast<void*>(Routine), 0, nullptr);
  if (Thread != nullptr) CloseHandle(Thread);
}
