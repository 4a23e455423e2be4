// Destination keywords (%ProgramFiles%, %temp%, ...) and the small path routines the driver, the worker
// and the dialogs share: splitting, separators, trailing blanks and backslashes, and folder-tree creation.
// Paths are UTF-16 with the backslash as separator and hold at most MAX_PATH - 1 characters, except the
// output paths below the destination, which may be longer and reach the file system in the long form
// (LongPathForm); routines that could grow a path past its buffer cut it instead of writing beyond it.
#include "startup/startup.h"

enum {
  KEYWORD_BUFFER_CHARS = 256,
  // The longest path split: an output path (the destination, a name of up to 519 units and a separator).
  SPLIT_BUFFER_CHARS = 800,
  // The long form's prefixes: "\\?\" for a drive path, "\\?\UNC" in front of a share's "\server".
  LONG_PREFIX_CHARS = 4,
  LONG_UNC_PREFIX_CHARS = 7,
  // The platform's limit for any path in the long form.
  LONG_FORM_CHARS = 32768,
};

const WCHAR *LongPathForm(const WCHAR *path) {
  static WCHAR longForm[LONG_FORM_CHARS];
  if (lstrlenW(path) < PLAIN_PATH_LIMIT)
    return path;
  if (path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\')
    return path; // already a form the platform takes as it stands
  // The full path goes in behind the longer prefix; a drive path then moves up to the shorter one.
  WCHAR *full = longForm + LONG_UNC_PREFIX_CHARS - 1;
  DWORD room = LONG_FORM_CHARS - (LONG_UNC_PREFIX_CHARS - 1);
  DWORD length = GetFullPathNameW(path, room, full, NULL);
  if (length == 0 || length >= room)
    return path;
  // A folder's long form takes no closing backslash (Wine refuses one); a root keeps it.
  if (length > 3 && full[length - 1] == L'\\' && full[length - 2] != L':')
    full[--length] = 0;
  if (full[1] == L':' && full[2] == L'\\') {
    memmove(longForm + LONG_PREFIX_CHARS, full, ((size_t)length + 1) * sizeof(WCHAR));
    for (int i = 0; i < LONG_PREFIX_CHARS; i++)
      longForm[i] = L"\\\\?\\"[i];
    return longForm;
  }
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
    // \\server\share\... becomes \\?\UNC\server\share\...: the prefix takes the place of the first
    // backslash.
    for (int i = 0; i < LONG_UNC_PREFIX_CHARS; i++)
      longForm[i] = L"\\\\?\\UNC"[i];
    return longForm;
  }
  return path; // a device or another form without a long one
}

void SplitPath(const WCHAR *path, WCHAR *folder, WCHAR *name) {
  if (folder)
    folder[0] = 0;
  if (name)
    name[0] = 0;
  if (path == NULL || path[0] == 0)
    return;
  WCHAR copy[SPLIT_BUFFER_CHARS];
  lstrcpynW(copy, path, SPLIT_BUFFER_CHARS);
  WCHAR *last = wcsrchr(copy, L'\\');
  if (last == NULL) {
    if (name)
      lstrcpyW(name, copy);
    return;
  }
  if (name)
    lstrcpyW(name, last + 1);
  last[1] = 0;
  if (folder)
    lstrcpyW(folder, copy);
}

void SlashesToBackslashes(WCHAR *path) {
  for (; *path; ++path)
    if (*path == L'/')
      *path = L'\\';
}

void StripTrailingBackslash(WCHAR *path) {
  int n = lstrlenW(path);
  if (n > 0 && path[n - 1] == L'\\')
    path[n - 1] = 0;
}

void TrimTrailingSpaces(WCHAR *text) {
  int n = lstrlenW(text);
  while (n > 0 && text[n - 1] == L' ')
    text[--n] = 0;
}

void AppendBackslash(WCHAR *path) {
  int n = lstrlenW(path);
  // A path that already fills its MAX_PATH buffer has no room for the separator.
  if (n > 0 && n < MAX_PATH - 1 && path[n - 1] != L'\\') {
    path[n] = L'\\';
    path[n + 1] = 0;
  }
}

// The folder of a shell location, empty when the shell has none.
static void ShellFolder(int csidl, WCHAR *folder) {
  LPITEMIDLIST list = NULL;
  if (SHGetSpecialFolderLocation(NULL, csidl, &list) != 0 || list == NULL)
    return;
  WCHAR path[MAX_PATH];
  if (SHGetPathFromIDListW(list, path))
    lstrcpynW(folder, path, KEYWORD_BUFFER_CHARS);
  IMalloc *allocator = NULL;
  if (SHGetMalloc(&allocator) == 0 && allocator != NULL) {
    allocator->Free(list);
    allocator->Release();
  }
}

int ExpandDestinationKeyword(WCHAR *output, const SettingsBlock *block, const WCHAR *ownPath) {
  if (block->destination[0] == 0)
    return 0;
  WCHAR work[KEYWORD_BUFFER_CHARS];
  lstrcpynW(work, block->destination, KEYWORD_BUFFER_CHARS);
  WCHAR *second = work[0] == L'%' ? wcschr(work + 1, L'%') : NULL;
  if (second == NULL) {
    lstrcpynW(output, work, MAX_PATH);
    return 0;
  }
  *second = 0;
  const WCHAR *keyword = work + 1;
  const WCHAR *rest = second + 1;

  WCHAR folder[KEYWORD_BUFFER_CHARS];
  folder[0] = 0;
  if (lstrcmpW(keyword, L"Desktop") == 0) {
    ShellFolder(CSIDL_DESKTOPDIRECTORY, folder);
  } else if (lstrcmpW(keyword, L"MyDocuments") == 0) {
    ShellFolder(CSIDL_PERSONAL, folder);
  } else if (lstrcmpW(keyword, L"ProgramFiles") == 0) {
    ShellFolder(CSIDL_PROGRAM_FILES, folder);
  } else if (lstrcmpW(keyword, L"SystemDir") == 0) {
    if (GetSystemDirectoryW(folder, KEYWORD_BUFFER_CHARS) >= KEYWORD_BUFFER_CHARS)
      folder[0] = 0;
  } else if (lstrcmpW(keyword, L"WinDir") == 0) {
    if (GetWindowsDirectoryW(folder, KEYWORD_BUFFER_CHARS) >= KEYWORD_BUFFER_CHARS)
      folder[0] = 0;
  } else if (lstrcmpW(keyword, L"temp") == 0) {
    if (GetTempPathW(KEYWORD_BUFFER_CHARS, folder) >= KEYWORD_BUFFER_CHARS)
      folder[0] = 0;
  }

  int temporary = 0;
  if (lstrcmpW(block->destination, L"%temp%") == 0 && block->deleteAfterSetup != 0) {
    // A private folder for this run, named after the program, removed again after the setup.
    WCHAR name[MAX_PATH];
    SplitPath(ownPath, NULL, name);
    int n = lstrlenW(folder);
    if (n + 1 < KEYWORD_BUFFER_CHARS) {
      folder[n] = L'~';
      folder[n + 1] = 0;
      lstrcpynW(folder + n + 1, name, KEYWORD_BUFFER_CHARS - n - 1);
    }
    temporary = 1;
  }
  if (folder[0] != 0)
    StripTrailingBackslash(folder);

  WCHAR joined[2 * KEYWORD_BUFFER_CHARS];
  wsprintfW(joined, L"%s%s", folder, rest);
  lstrcpynW(output, joined, MAX_PATH);
  return temporary;
}

int CreateFolderTree(const WCHAR *path) {
  int length = lstrlenW(path);
  WCHAR *text = (WCHAR *)malloc(((size_t)length + 2) * sizeof(WCHAR));
  if (text == NULL)
    return 0;
  lstrcpyW(text, path);

  // The separator that ends the root: D:\ or \\server\share\ .
  WCHAR *separator = NULL;
  if (length >= 3 && text[1] == L':' && text[2] == L'\\') {
    separator = text + 2;
  } else if (length >= 8 && text[0] == L'\\' && text[1] == L'\\') {
    WCHAR *serverEnd = wcschr(text + 2, L'\\');
    if (serverEnd != NULL)
      separator = wcschr(serverEnd + 1, L'\\');
  }
  if (separator == NULL) {
    free(text);
    return 0;
  }
  if (text[length - 1] != L'\\') {
    text[length] = L'\\';
    text[length + 1] = 0;
  }

  // Each level is the text up to and including one of its separators, the root first; a level past the
  // plain form's limit goes to the file system in the long form.
  int result = 0;
  for (;;) {
    WCHAR kept = separator[1];
    separator[1] = 0;
    const WCHAR *level = LongPathForm(text);
    int made = GetFileAttributesW(level) != INVALID_FILE_ATTRIBUTES || CreateDirectoryW(level, NULL);
    separator[1] = kept;
    if (!made)
      break;
    separator = wcschr(separator + 1, L'\\');
    if (separator == NULL) {
      result = 1;
      break;
    }
  }
  free(text);
  return result;
}
