// A DLL that records its own loading: copied under the names of DLLs a program might search for in its
// own or the current folder, it writes "<its path>.loaded" (holding the loading program's path) as soon
// as the loader maps it. The DLL-planting test fails when any such file appears.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  WCHAR path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return TRUE;
  lstrcatW(path, L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) {
    WCHAR program[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(marker, program, length * sizeof(WCHAR), &written, NULL);
    CloseHandle(marker);
  }
  return TRUE;
}
