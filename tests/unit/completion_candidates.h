// The completion's candidates for a text as a list, read out of the string list and cleared from it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/startup.h"
#include "test_support.h"
#include "ui/ui.h"

inline std::vector<std::wstring> CompletionCandidates(const std::wstring &text) {
  int count = CollectCompletions(text.c_str());
  std::vector<std::wstring> found;
  for (WCHAR *candidate = StringListFirst(); candidate != NULL; candidate = StringListNext())
    found.push_back(candidate);
  EXPECT_EQ(count, (int)found.size()) << sfxtest::Narrow(text);
  StringListClear();
  return found;
}
