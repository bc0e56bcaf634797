// Stand-in for kernel32's module calls, GetModuleHandleA and GetProcAddress, by which the
// program finds tool help.
#include <strings.h>
#include <atomic>
#include <cstring>

#include "platform/linux/standin/kernel32.h"
#include "platform/linux/standin/standin.h"

struct ModuleTag {};

namespace {

ModuleTag Kernel32;
std::atomic<bool> Kernel32Hidden{false};

}  // namespace

void StandInHideKernel32(bool Hidden) { Kernel32Hidden = Hidden; }

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR Name) {
  if (Name == nullptr || Kernel32Hidden || strcasecmp(Name, "kernel32.dll") != 0) return nullptr;
  return &Kernel32;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE Module, LPCSTR Name) {
  if (Module != &Kernel32 || Name == nullptr) return nullptr;
  if (std::strcmp(Name, "CreateToolhelp32Snapshot") == 0) return AsFarProc(&CreateToolhelp32Snapshot);
  if (std::strcmp(Name, "Process32First") == 0) return AsFarProc(&Process32First);
  if (std::strcmp(Name, "Process32Next") == 0) return AsFarProc(&Process32Next);
  return nullptr;
}
