// The process entry of sfx.exe: the runtime's start-up calls WinMain, which closes the DLL search path,
// brings in the common controls and hands over to ProgramEntry.
#include "startup/startup.h"
#include "platform/system_library.h"

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunction)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryFunction)(LPCWSTR folder);
typedef void(WINAPI *InitCommonControlsFunction)(void);

// A self-extractor is started from folders anyone can drop files into (Downloads): no DLL loaded from now
// on may come from the program's folder or the current one. The import table names only DLLs the
// platform always takes from the system folder; everything loaded later, by the stub or by those DLLs on its
// behalf, is searched in the system folder alone. SetDefaultDllDirectories exists from Windows 8 (and on 7
// and Vista with an update), so it is looked up; SetDllDirectoryW with an empty text also takes the current
// folder out where it is missing.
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

// The common controls are not in the import table: the loader resolves it with the program's folder first
// in its search, and the common controls' own start-up loads the theme library before the stub could
// restrict anything. Loaded by name after the restriction, the manifest's activation context still binds
// "comctl32.dll" to the side-by-side version 6 (which registers the progress bar, the animation and the
// other classes the dialogs use), and the theme library it loads is searched in the system folder alone.
// The class registration is the whole need: a missing library or function is not reported here but left
// to the dialogs that use those classes, whose creation then fails.
//
// The theme library then asks for msimg32.dll by name when it first draws, and Wine resolves that request
// with the program's folder first, whatever search the stub set. A module already loaded answers a request
// by its name, so msimg32.dll is loaded first, by its full path in the system folder.
static void LoadCommonControls(void) {
  LoadSystemLibrary(L"msimg32.dll");
  HMODULE library = LoadLibraryW(L"comctl32.dll");
  if (!library)
    return;
  FARPROC init = GetProcAddress(library, "InitCommonControls");
  if (init)
    ((InitCommonControlsFunction)(void (*)(void))init)();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  LoadCommonControls();
  ProgramEntry();
  return 0;
}
