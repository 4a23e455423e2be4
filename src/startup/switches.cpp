// The switches of unattended runs: /q (quiet), /t:FOLDER (target), /x (extract only), /l:FILE (log) and
// /? (help). ParseCommandLine reads them into the state here; the driver applies them once the settings
// block has been read. Unlike the options /d, /e, /h, /n and /o, which a valid settings block replaces,
// the switches are applied after the block, so that a packaged file can be installed by an administrator
// or a package manager without anyone at the screen.
#include "startup/startup.h"

#include "resources/resource_ids.h"

DWORD g_quiet;
DWORD g_extractOnly;
DWORD g_showHelp;
WCHAR g_targetFolder[MAX_PATH];
WCHAR g_logPath[MAX_PATH];
DWORD g_setupExitCode;

enum { HELP_TEXT_CHARS = 1024 };

void ResetSwitches(void) {
  g_quiet = 0;
  g_extractOnly = 0;
  g_showHelp = 0;
  g_targetFolder[0] = 0;
  g_logPath[0] = 0;
  g_setupExitCode = 0;
}

void ApplySwitches(int *temporaryDestination) {
  if (g_extractOnly) {
    // Nothing is deleted, so nothing needs remembering.
    g_deleteAfterSetup = 0;
  }
  if (g_targetFolder[0] != 0) {
    // The target takes the stored destination's place and is expanded as one, the temporary folder of
    // %temp% included; a stored temporary destination is no longer this run's.
    static SettingsBlock block;
    memset(&block, 0, sizeof block);
    lstrcpynW(block.destination, g_targetFolder, SETTINGS_DESTINATION_CHARS);
    block.deleteAfterSetup = g_deleteAfterSetup;
    WCHAR ownPath[MAX_PATH];
    GetModuleFileNameW(g_instance, ownPath, MAX_PATH);
    *temporaryDestination = ExpandDestinationKeyword(g_destination, &block, ownPath);
  }
  if (g_quiet) {
    g_skipDestinationDialog = 1;
    g_overwriteWithoutAsking = 1;
    g_openFolderAfter = 0;
  }
}

static const WCHAR *YesNo(DWORD flag) { return flag ? L"yes" : L"no"; }

void LogEffectiveSettings(void) {
  if (!RunLogOpen())
    return;
  LogEvent(
      L"settings destination \"%s\" setup-command \"%s\" quiet %s extract-only %s overwrite %s dialog %s "
      L"open-folder %s delete-after %s archive-crc %08lX question \"%s\"",
      g_destination, g_setupCommand, YesNo(g_quiet), YesNo(g_extractOnly), YesNo(g_overwriteWithoutAsking),
      YesNo(!g_skipDestinationDialog), YesNo(g_openFolderAfter), YesNo(g_deleteAfterSetup),
      (unsigned long)g_expectedArchiveCrc, g_questionText);
}

void ShowSwitchesHelp(void) {
  static WCHAR text[HELP_TEXT_CHARS];
  LoadStringW(g_instance, IDS_SWITCHES_HELP, text, HELP_TEXT_CHARS);
  ShowMessage(NULL, text, L"VAZ-IDA", MB_ICONINFORMATION);
}
