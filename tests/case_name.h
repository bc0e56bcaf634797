// Names a table-driven case by its Name field, so that a failure reads Suite/CaseName.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& Info) {
  return Info.param.Name;
}
