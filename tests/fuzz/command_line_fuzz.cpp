#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "text/uText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const FuzzInput Input = SplitFuzzInput(Data, Size);
  const std::string Line(Input.Text);  // a zero byte inside ends the command line
  std::size_t Total = 0;
  for (const std::string& Argument : CommandLineArguments(Line.c_str(), Input.CodePage)) {
    if (Argument.empty()) std::abort();  // counting stops at the first empty argument
    Total += Argument.size();
  }
  if (Total > Line.size()) std::abort();
  return 0;
}
