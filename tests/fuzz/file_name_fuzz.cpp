#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"
#include "text/uText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const FuzzInput Input = SplitFuzzInput(Data, Size);
  const std::string_view Part = FileNamePart(Input.Text, Input.CodePage);
  // Always a tail of the text itself.
  if (Part.data() < Input.Text.data() || Part.data() + Part.size() != Input.Text.data() + Input.Text.size())
    std::abort();
  // In a single-byte code page no delimiter is left in it.
  if (Input.CodePage == 1252 && Part.find_first_of("\\:") != std::string_view::npos) std::abort();
  // What it cut off ends in a delimiter.
  if (Part.size() < Input.Text.size()) {
    const char Last = Input.Text[Input.Text.size() - Part.size() - 1];
    if (Last != '\\' && Last != ':') std::abort();
  }
  return 0;
}
