#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "text/uText.h"

namespace {

std::string Folded(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The first byte says where the second text starts.
  const FuzzInput Input = SplitFuzzInput(Data, Size);
  const std::size_t Split = Size == 0 ? 0 : Data[0] % (Input.Text.size() + 1);
  const std::string_view A = Input.Text.substr(0, Split), B = Input.Text.substr(Split);
  const bool Same = SameTextAscii(A, B);
  if (Same != SameTextAscii(B, A) || !SameTextAscii(A, A)) std::abort();
  if (Same != (Folded(A) == Folded(B))) std::abort();
  return 0;
}
