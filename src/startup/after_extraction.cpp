// The actions after extraction, on the main thread once the worker has ended: the setup command run from
// the destination (an INF file through the platform's INF installer, anything else through the shell),
// the wait for it and for an installer window it leaves behind, and the deletion of the extracted files
// and of a temporary destination's folders. Nothing here shows a failure: a setup that cannot be
// started, a file that cannot be deleted and a folder that is not empty are passed over. What became of
// the setup is returned (and its exit code kept) for the driver's log and a quiet run's exit code.
#include "startup/startup.h"

enum {
  COMMAND_TEXT_CHARS = 1024,
  // The folder part of the command text: the destination (at most MAX_PATH - 1 characters) and the
  // folders of the setup command (at most 127); what SplitPath can hand back.
  WORK_FOLDER_CHARS = 520,
  WINDOW_CRITERION_CHARS = 128,
  POLL_INTERVAL_MS = 100,
  SETTLE_MS = 1000,
  SEARCH_INTERVAL_MS = 10,
  SEARCH_TRIES_AFTER_WAIT = 200,
  SEARCH_TRIES_AFTER_QUICK_END = 3000,
};

static const WCHAR INF_INSTALLER_FORMAT[] =
    L"\"%s\\rundll32.exe\" setupapi,InstallHinfSection DefaultInstall 132 %s";

HWND FindInstallerWindow(WCHAR *className, WCHAR *title) {
  lstrcpyW(className, L"MsiDialogCloseClass");
  HWND window = FindWindowW(className, NULL);
  if (window != NULL)
    return window;
  lstrcpyW(className, L"InstallShield_Win");
  window = FindWindowW(className, NULL);
  if (window != NULL)
    return window;
  className[0] = 0;
  lstrcpyW(title, L"Setup");
  window = FindWindowW(NULL, title);
  if (window == NULL)
    title[0] = 0;
  return window;
}

// The INF installer: rundll32 with setupapi's InstallHinfSection on the INF file, always waited for.
// rundll32 is named by its full path in the system folder, so that no program of that name in the
// program's own or the current folder is started instead. With the redirection of the system folder off
// (a setup for 64-bit Windows), that folder is the 64-bit one and so are rundll32 and setupapi.
static int InstallInf(const WCHAR *infPath, const WCHAR *workFolder) {
  int state = SETUP_NOT_STARTED;
  int redirectionOff = 0;
  if (g_requires64Bit)
    redirectionOff = Wow64Request(0);

  // Without a short form (the file does not exist, or the form does not fit) the path goes as it stands.
  WCHAR shortPath[MAX_PATH];
  DWORD shortLength = GetShortPathNameW(infPath, shortPath, MAX_PATH);
  const WCHAR *target = shortLength > 0 && shortLength < MAX_PATH ? shortPath : infPath;

  WCHAR systemFolder[MAX_PATH];
  UINT systemLength = GetSystemDirectoryW(systemFolder, MAX_PATH);
  if (systemLength > 0 && systemLength < MAX_PATH) {
    static WCHAR commandLine[COMMAND_TEXT_CHARS];
    wsprintfW(commandLine, INF_INSTALLER_FORMAT, systemFolder, target);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    if (CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, workFolder, &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      state = SETUP_FINISHED;
      if (!GetExitCodeProcess(process.hProcess, &g_setupExitCode))
        g_setupExitCode = 0;
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }

  if (redirectionOff) {
    // The redirection switch must not change the error a failed start left behind.
    DWORD error = GetLastError();
    Wow64Request(1);
    SetLastError(error);
  }
  return state;
}

int RunSetupCommand(const WCHAR *command, const WCHAR *destination, DWORD wait) {
  g_setupExitCode = 0;
  static WCHAR commandText[COMMAND_TEXT_CHARS];
  memset(commandText, 0, sizeof commandText);
  wsprintfW(commandText, L"%s%s", destination, command);

  static WCHAR workFolder[WORK_FOLDER_CHARS];
  SplitPath(commandText, workFolder, NULL);

  WCHAR *extension = wcsrchr(commandText, L'.');
  if (extension != NULL && lstrcmpiW(extension, L".inf") == 0) {
    return InstallInf(commandText, workFolder);
  }

  // "name.exe parameters": the file name ends with ".exe" and the parameters begin behind the character
  // that follows it (the blank). The last "." decides, so "setup.exe /log=a.txt" names no ".exe" and is
  // taken whole as a file name.
  const WCHAR *parameters = NULL;
  if (extension != NULL && lstrlenW(extension) >= 4 && (extension[1] | 0x20) == L'e' &&
      (extension[2] | 0x20) == L'x' && (extension[3] | 0x20) == L'e') {
    WCHAR *cut = extension + 4;
    parameters = *cut == 0 ? cut : cut + 1;
    *cut = 0;
  }

  SHELLEXECUTEINFOW execute;
  memset(&execute, 0, sizeof execute);
  execute.cbSize = sizeof execute;
  // The shell would explain a start that fails in a box of its own; such a failure is passed over.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpFile = commandText;
  execute.lpParameters = parameters;
  execute.lpDirectory = workFolder;
  execute.nShow = SW_SHOW;
  if (!ShellExecuteExW(&execute))
    return SETUP_NOT_STARTED;
  if (execute.hProcess == NULL)
    return SETUP_LEFT_RUNNING; // handed to a program already running: nothing to wait for

  DWORD exitCode = STILL_ACTIVE;
  WaitForInputIdle(execute.hProcess, INFINITE);
  Sleep(POLL_INTERVAL_MS);
  if (!GetExitCodeProcess(execute.hProcess, &exitCode) || wait == 0) {
    // Without the wait the setup runs on by itself.
    CloseHandle(execute.hProcess);
    return SETUP_LEFT_RUNNING;
  }

  int waitedForEnd = 0;
  if (exitCode == STILL_ACTIVE) {
    while (WaitForSingleObject(execute.hProcess, 0) == WAIT_TIMEOUT)
      Sleep(POLL_INTERVAL_MS);
    waitedForEnd = 1;
    if (!GetExitCodeProcess(execute.hProcess, &exitCode))
      exitCode = 0;
  }
  g_setupExitCode = exitCode;
  // A setup that was already gone when first looked at has likely handed over to an installer whose
  // window comes later: it is looked for longer.
  int tries = waitedForEnd ? SEARCH_TRIES_AFTER_WAIT : SEARCH_TRIES_AFTER_QUICK_END;
  CloseHandle(execute.hProcess);
  Sleep(SETTLE_MS);

  WCHAR className[WINDOW_CRITERION_CHARS];
  WCHAR title[WINDOW_CRITERION_CHARS];
  HWND found = NULL;
  for (int i = 0; i < tries && found == NULL; ++i) {
    Sleep(SEARCH_INTERVAL_MS);
    className[0] = 0;
    title[0] = 0;
    found = FindInstallerWindow(className, title);
  }
  if (found == NULL)
    return SETUP_FINISHED;
  while (FindWindowW(className[0] ? className : NULL, title[0] ? title : NULL) != NULL)
    Sleep(POLL_INTERVAL_MS);
  return SETUP_FINISHED;
}

void RemoveSubfolders(const WCHAR *folder) {
  WCHAR pattern[MAX_PATH];
  if (lstrlenW(folder) + 3 >= MAX_PATH)
    return;
  wsprintfW(pattern, L"%s*.*", folder);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || lstrcmpW(found.cFileName, L".") == 0 ||
        lstrcmpW(found.cFileName, L"..") == 0)
      continue;
    // A subfolder whose path would not fit is left alone rather than cut to another folder's name.
    if (lstrlenW(folder) + lstrlenW(found.cFileName) + 1 >= MAX_PATH)
      continue;
    WCHAR subfolder[MAX_PATH];
    wsprintfW(subfolder, L"%s%s\\", folder, found.cFileName);
    RemoveSubfolders(subfolder);
    RemoveDirectoryW(subfolder);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void DeleteExtractedFiles(int temporaryDestination) {
  if (g_extractedFiles == NULL)
    return;
  for (WCHAR *path = StringListFirst(); path != NULL; path = StringListNext()) {
    // A read-only file can go only once it is read-write.
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path);
  }
  if (temporaryDestination) {
    RemoveSubfolders(g_destination);
    RemoveDirectoryW(g_destination);
  }
}
