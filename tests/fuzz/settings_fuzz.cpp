// The settings block decoder: 996 bytes decoded, the destination keyword expanded, and the block encoded
// and decoded again, which must give the same record (what mksfx --info shows is what the stub uses).
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"

namespace {

bool SameText(const WCHAR *a, const WCHAR *b) { return wcscmp(a, b) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BYTE bytes[SETTINGS_BLOCK_SIZE];
  memset(bytes, 0, sizeof bytes);
  memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  static SettingsBlock block, again;
  DecodeSettingsBlock(bytes, &block);
  static WCHAR destination[MAX_PATH];
  destination[0] = 0;
  ExpandDestinationKeyword(destination, &block, L"Z:\\fuzz\\setup.exe");
  if (wcslen(destination) >= MAX_PATH)
    abort();

  BYTE encoded[SETTINGS_BLOCK_SIZE];
  EncodeSettingsBlock(&block, encoded);
  DecodeSettingsBlock(encoded, &again);
  if (!SameText(block.destination, again.destination) || !SameText(block.setupCommand, again.setupCommand) ||
      !SameText(block.questionCaption, again.questionCaption) ||
      !SameText(block.questionText, again.questionText) || block.kind != again.kind ||
      block.archiveCrc != again.archiveCrc || block.overwriteWithoutAsking != again.overwriteWithoutAsking ||
      block.openFolderAfter != again.openFolderAfter || block.deleteAfterSetup != again.deleteAfterSetup ||
      block.skipDestinationDialog != again.skipDestinationDialog) {
    fprintf(stderr, "settings block: encoding the decoded block changed it\n");
    abort();
  }
  return 0;
}
