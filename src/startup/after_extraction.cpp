// The actions after extraction, on the main thread once the worker has ended: the setup command run from
// the destination (an INF file through the platform's INF installer, anything else through the shell),
// the wait for it and for an installer window it leaves behind, and the deletion of the extracted files
// and of a temporary destination's folders (paths past the plain form's limit in the long form). Nothing
// here shows a failure: a setup that cannot be started, a file that cannot be deleted and a folder that is
// not empty are passed over. What became of the setup is returned (and its exit code kept) for the
// driver's log and a quiet run's exit code.
#include "startup/startup.h"

enum {
  COMMAND_TEXT_CHARS = 1024,
  // The folder part of the command text: the destination (at most MAX_PATH - 1 characters) and the
  // folders of the setup command (at most 127); what SplitPath can hand back.
  WORK_FOLDER_CHARS = 520,
  WINDOW_CRITERION_CHARS = 128,
  // A folder path during the removal of subfolders: longer than any output path (800 units), and short
  // enough that the walk's depth, one level per two units at most, stays within the stack.
  FOLDER_WALK_CHARS = 1024,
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

  // The work folder is the folder of the file to start: an INF file, or the program once its parameters
  // are split off (a path in the parameters must not become the folder).
  static WCHAR workFolder[WORK_FOLDER_CHARS];
  WCHAR *extension = wcsrchr(commandText, L'.');
  if (extension != NULL && lstrcmpiW(extension, L".inf") == 0) {
    SplitPath(commandText, workFolder, NULL);
    return InstallInf(commandText, workFolder);
  }

  // "name.exe parameters": the file name ends with the first ".exe" of the command that ends it or stands
  // before a blank, and the parameters begin behind that blank; they may hold dots and paths of their own
  // ("setup.exe /log C:\logs\setup.log"). A command without one is taken whole as a file name.
  const WCHAR *parameters = NULL;
  for (WCHAR *dot = wcschr(commandText + lstrlenW(destination), L'.'); dot != NULL;
       dot = wcschr(dot + 1, L'.')) {
    if ((dot[1] | 0x20) == L'e' && (dot[2] | 0x20) == L'x' && (dot[3] | 0x20) == L'e' &&
        (dot[4] == 0 || dot[4] == L' ')) {
      WCHAR *cut = dot + 4;
      parameters = *cut == 0 ? cut : cut + 1;
      *cut = 0;
      break;
    }
  }
  SplitPath(commandText, workFolder, NULL);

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

// Removes the empty subfolders below the folder path in `path` (ending with a backslash, `length` units),
// depth first. One buffer serves the whole walk: each level appends its name and cuts it off again.
static void RemoveSubfoldersIn(WCHAR *path, int length) {
  if (length + 4 >= FOLDER_WALK_CHARS)
    return;
  lstrcpyW(path + length, L"*.*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(LongPathForm(path), &found);
  path[length] = 0;
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || lstrcmpW(found.cFileName, L".") == 0 ||
        lstrcmpW(found.cFileName, L"..") == 0)
      continue;
    // A subfolder whose path would not fit is left alone rather than cut to another folder's name.
    int nameLength = lstrlenW(found.cFileName);
    if (length + nameLength + 2 >= FOLDER_WALK_CHARS)
      continue;
    lstrcpyW(path + length, found.cFileName);
    path[length + nameLength] = L'\\';
    path[length + nameLength + 1] = 0;
    RemoveSubfoldersIn(path, length + nameLength + 1);
    RemoveDirectoryW(LongPathForm(path));
    path[length] = 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void RemoveSubfolders(const WCHAR *folder) {
  static WCHAR path[FOLDER_WALK_CHARS];
  int length = lstrlenW(folder);
  if (length + 1 >= FOLDER_WALK_CHARS)
    return;
  lstrcpyW(path, folder);
  RemoveSubfoldersIn(path, length);
}

void DeleteExtractedFiles(int temporaryDestination) {
  if (g_extractedFiles == NULL)
    return;
  for (WCHAR *path = StringListFirst(); path != NULL; path = StringListNext()) {
    // A read-only file can go only once it is read-write.
    SetFileAttributesW(LongPathForm(path), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(LongPathForm(path));
  }
  if (temporaryDestination) {
    RemoveSubfolders(g_destination);
    RemoveDirectoryW(g_destination);
  }
}
