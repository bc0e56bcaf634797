// A whole stand-in for the platform calls the program makes, linked instead of the Linux one:
// the cycle, the lookup and the launch run for real against a scripted world, and every call
// that acquires, releases, waits or pauses is recorded. Nothing really starts or sleeps.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

struct FakeProcess {
  DWORD Id;
  std::string ExeFile;
};

// Every argument of one CreateProcessA call, the records as the callee saw them.
struct CreateProcessCall {
  bool HasApplicationName;
  std::string CommandLine;
  bool HasProcessAttributes;
  bool HasThreadAttributes;
  BOOL InheritHandles;
  DWORD CreationFlags;
  bool HasEnvironment;
  bool HasCurrentDirectory;
  std::vector<unsigned char> Startup;  // the start-up record's bytes, as many as its type has
};

// Thrown where a script of the world ends; the program knows it as no fault of its own.
struct ScriptEnded {};

struct FakeWorld {
  std::string CommandLine = "watchdog.exe";
  bool CommandLineFault = false;  // reading it throws, as exhausted memory would
  // What the user wrote, where it differs from CommandLine: the ANSI text Windows made of it.
  std::u16string WideCommandLine;
  // What each listing shows, in turn; once used up, listings are empty.
  std::deque<std::vector<FakeProcess>> Listings;
  std::set<int> RefusedListings;  // which listings, counted from 1, are refused
  int ListingsTaken = 0;
  // Where the script ends: a listing past this many, or a pause, throws ScriptEnded, the one way
  // out of the endless cycle; std::bad_alloc instead where EndsInAFault, as exhausted memory would.
  int ListingsBeforeEnd = -1;
  int SleepsBeforeEnd = -1;
  bool EndsInAFault = false;
  bool OpenSucceeds = true;
  bool StartSucceeds = true;
  // What GetFileAttributesA finds, by their full names as Windows folds a path: "." and ".."
  // folders folded, trailing dots and blanks dropped from its last part.
  std::set<std::string> Files;
  std::size_t FileLookups = 0;
  DWORD OwnId = 4242;
  UINT ErrorMode = SEM_FAILCRITICALERRORS;  // as the watchdog inherited it
  // What GetSystemMetrics(SM_SHUTTINGDOWN) answers, in turn; once used up, 0: no session ending.
  std::deque<int> SessionEnding;

  // "listing H", "listing refused", "open ID ACCESS INHERIT", "create COMMANDLINE", "wait H MS" (with " refused: no
  // SYNCHRONIZE" where H lacks that right, as Windows refuses it), "close H", "sleep MS", "session ending"
  // (GetSystemMetrics(SM_SHUTTINGDOWN) answered nonzero); each handle H named for what it is: "list1", "proc77",
  // "new1", "thread1"; a value that is the program's constant by that name: "SYNCHRONIZE", "INFINITE", "RetryDelay".
  std::vector<std::string> Calls;
  std::vector<CreateProcessCall> Creates;
  int OpenHandles = 0;
  std::uintptr_t NextHandle = 256;
};

// The world the double's calls see; tests reset it with Fake = FakeWorld{}.
extern FakeWorld Fake;

// The name the double gave a handle, as the calls it records show it.
std::string HandleName(HANDLE Handle);
