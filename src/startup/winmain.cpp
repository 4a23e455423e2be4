// The process entry of sfx.exe: the runtime's start-up calls WinMain, which closes the DLL search path
// and hands over to ProgramEntry.
#include "startup/startup.h"

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunction)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryFunction)(LPCWSTR folder);

// A self-extractor is started from folders anyone can drop files into (Downloads): no DLL loaded from now
// on may come from the program's folder or the current one. The import table names only DLLs the
// platform always takes from the system folder (and the common controls, which the manifest binds);
// everything loaded later, by the stub or by those DLLs on its behalf, is searched in the system folder
// alone. SetDefaultDllDirectories exists from Windows 8 (and on 7 and Vista with an update), so it is
// looked up; SetDllDirectoryW with an empty text also takes the current folder out where it is missing.
static void RestrictDllSearch(void) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel)
    return;
  FARPROC setDefault = GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (setDefault)
    ((SetDefaultDllDirectoriesFunction)(void (*)(void))setDefault)(LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC setDirectory = GetProcAddress(kernel, "SetDllDirectoryW");
  if (setDirectory)
    ((SetDllDirectoryFunction)(void (*)(void))setDirectory)(L"");
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  ProgramEntry();
  return 0;
}
