// The command line: the program name stepped over and the options, switches, archive name and destination
// read from what remains, into the fixed buffers, from a UTF-16LE text of any length.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<WCHAR> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2)
    text[i / 2] = (WCHAR)(data[i] | (data[i + 1] << 8));
  ResetEffectiveSettings();
  static WCHAR archivePath[MAX_PATH];
  archivePath[0] = 0;
  const WCHAR *arguments = SkipProgramName(text.data());
  if (arguments[0])
    ParseCommandLine(arguments, archivePath);
  if (wcslen(archivePath) >= MAX_PATH || wcslen(g_destination) >= MAX_PATH ||
      wcslen(g_setupCommand) >= sizeof g_setupCommand / sizeof g_setupCommand[0] ||
      wcslen(g_targetFolder) >= MAX_PATH || wcslen(g_logPath) >= MAX_PATH)
    abort();
  return 0;
}
