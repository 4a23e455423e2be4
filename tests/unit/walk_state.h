// The program-wide state one walk leaves behind, reset before the next one in the walk tests.
#pragma once

#include "decompress/decompress.h"
#include "extract/extract.h"
#include "extract/questions.h"
#include "startup/startup.h"

namespace walktest {

inline void ResetWalkState() {
  g_cancelState = 0;
  g_overwriteWithoutAsking = 0;
  g_newerOnly = 0;
  g_deleteAfterSetup = 0;
  g_setupCommand[0] = 0;
  g_progressWindow = NULL;
  StringListClear();
  BuildCrcTable();
}

} // namespace walktest
