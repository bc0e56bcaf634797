// GoogleTest's hook for ports, used on Windows only: the win32 thread model of the mingw-w64
// toolchain has no std::mutex, which GoogleTest's Notification wants. This one is an event.
#pragma once

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
 public:
  Notification() : Event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(Event); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { SetEvent(Event); }
  void WaitForNotification() { WaitForSingleObject(Event, INFINITE); }

 private:
  HANDLE Event;
};

}  // namespace testing::internal
