// The destination dialog's state and its text rule, below the window manager: what the check box "Create
// folder as the archive name to extract" does to the destination. The window itself is in
// destination_dialog_win.cpp; on Linux the scripted desktop stands in for it (destination_dialog_host.cpp).
#include "ui/ui.h"

#include "startup/startup.h"

const WCHAR *g_archiveBaseName;
int g_suppressEditChange;

int ApplyArchiveFolderChoice(WCHAR *destination, const WCHAR *baseName, int checked) {
  if (checked) {
    WCHAR joined[MAX_PATH];
    lstrcpyW(joined, destination);
    AppendBackslash(joined);
    // Room for the name and its closing backslash, or nothing changes: a cut name would name another
    // folder.
    if (lstrlenW(joined) + lstrlenW(baseName) + 1 > MAX_PATH - 1)
      return 0;
    lstrcatW(joined, baseName);
    AppendBackslash(joined);
    lstrcpyW(destination, joined);
    return 1;
  }
  StripTrailingBackslash(destination);
  // Only a last path element that holds the name is cut, from the name's first occurrence on; an empty
  // name occurs everywhere and cuts nothing.
  WCHAR *found = baseName[0] != 0 ? wcsstr(destination, baseName) : NULL;
  if (found != NULL && wcschr(found, L'\\') == NULL)
    *found = 0;
  AppendBackslash(destination);
  return 1;
}
