// Loading a library of the system folder by its full path (see system_library.h).
#include "platform/system_library.h"

HMODULE LoadSystemLibrary(const WCHAR *fileName) {
  WCHAR path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length + 1 + lstrlenW(fileName) >= MAX_PATH)
    return NULL;
  lstrcatW(path, L"\\");
  lstrcatW(path, fileName);
  return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}
