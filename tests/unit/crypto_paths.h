// A test fixture that runs each of its tests twice: once with the processor's AES and SHA instructions
// allowed, once with every processor feature masked off so that the table-driven code runs. On a
// processor without the instructions the first run is skipped (and says so) rather than repeating the
// second.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto_ni.h"

namespace cryptotest {

class BothPaths : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    g_cpuFeatureMask = GetParam() ? 0xFFFFFFFFu : 0;
    if (GetParam() && !(UseAesNi() && UseShaNi()))
      GTEST_SKIP() << "this processor lacks the AES or SHA instructions";
  }
  void TearDown() override { g_cpuFeatureMask = 0xFFFFFFFFu; }
};

inline std::string PathName(const ::testing::TestParamInfo<bool> &info) {
  return info.param ? "Instructions" : "Tables";
}

} // namespace cryptotest

// Declares fixture NAME running its TEST_Ps both ways.
#define CRYPTO_BOTH_PATHS(NAME)                                                                              \
  class NAME : public cryptotest::BothPaths {};                                                              \
  INSTANTIATE_TEST_SUITE_P(Paths, NAME, ::testing::Bool(), cryptotest::PathName)
