// Splits a fuzzer's input: the first byte picks the code page, the rest is the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win32.h"

struct FuzzInput {
  UINT CodePage;
  std::string_view Text;
};

inline FuzzInput SplitFuzzInput(const std::uint8_t* Data, std::size_t Size) {
  // The locale's own, a single-byte one, and each double-byte one the platform knows.
  static constexpr UINT CodePages[] = {CP_ACP, 1252, 932, 936, 949, 950};
  if (Size == 0) return {CP_ACP, {}};
  return {CodePages[Data[0] % (sizeof CodePages / sizeof CodePages[0])],
          std::string_view(reinterpret_cast<const char*>(Data) + 1, Size - 1)};
}
