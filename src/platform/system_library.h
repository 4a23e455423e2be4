// Libraries the stub loads at run time, taken from the system folder by their full path so that a copy
// planted beside the program or in the current folder is never the one loaded.
#pragma once

#include "platform/platform.h"

// Loads `fileName` (for example L"mpr.dll") from the system folder; the library's own imports are searched
// from that folder too. NULL when the path does not fit or the library cannot be loaded.
HMODULE LoadSystemLibrary(const WCHAR *fileName);
