#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "text/uText.h"

namespace {

// An independent oracle: which bytes start a character is read off FileNamePart, which
// looks at every byte that starts one. A ":" put in a byte's place, the text cut after it, is
// a delimiter, and leaves an empty file-name part, exactly where a character starts (what
// follows could hold a later delimiter); only those bytes are folded.
std::string Folded(std::string_view Text, UINT CodePage) {
  std::string Out(Text);
  for (std::size_t I = 0; I < Out.size(); ++I) {
    if (Out[I] < 'a' || Out[I] > 'z') continue;
    std::string Probe(Text.substr(0, I));
    Probe += ':';
    if (FileNamePart(Probe, CodePage).empty()) Out[I] = static_cast<char>(Out[I] - 'a' + 'A');
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The first byte says where the second text starts.
  const FuzzInput Input = SplitFuzzInput(Data, Size);
  const std::size_t Split = Size == 0 ? 0 : Data[0] % (Input.Text.size() + 1);
  const std::string_view A = Input.Text.substr(0, Split), B = Input.Text.substr(Split);
  const bool Same = SameTextAscii(A, B, Input.CodePage);
  if (Same != SameTextAscii(B, A, Input.CodePage) || !SameTextAscii(A, A, Input.CodePage)) std::abort();
  if (Same != (Folded(A, Input.CodePage) == Folded(B, Input.CodePage))) std::abort();
  return 0;
}
