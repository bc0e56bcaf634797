// The cases of a table: each a row whose first field is its Name, and whose others are named
// where it is written ({.Name = "Empty", .Key = ""}), so that a test's name ends in it and a
// failure shows it rather than the case's bytes. A file of rows says `using table::operator<<;`
// where its rows are declared, for GoogleTest to find.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace table {

template <typename Row>
requires requires(const Row& Each) {
  { Each.Name } -> std::convertible_to<std::string>;
}
std::ostream& operator<<(std::ostream& Out, const Row& Each) { return Out << Each.Name; }

}  // namespace table

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& Info) {
  return Info.param.Name;
}
