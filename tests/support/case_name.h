// The cases of a table: each named first, so that a test's name ends in it and a failure shows
// it rather than the case's bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace table {

struct Case {
  std::string Name;
};

inline std::ostream& operator<<(std::ostream& Out, const Case& Each) { return Out << Each.Name; }

}  // namespace table

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& Info) {
  return Info.param.Name;
}
