// Linux service: owns a descriptor, so that no path out, a thrown one included, leaks it.
#pragma once

#include <unistd.h>

struct Descriptor {
  int Fd;
  explicit Descriptor(int F) : Fd(F) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (Fd >= 0) close(Fd);
  }
};
