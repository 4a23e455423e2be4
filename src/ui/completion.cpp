// The completion's candidates, below the window manager: the folders whose paths begin with a typed text,
// and the servers and shares of the Windows network for the texts that start like a network path. The
// popup that shows them is completion_popup_win.cpp. Candidates go into the string list in the order
// found; none is longer than 259 characters.
//
// The network provider's library is not one the platform always takes from its own folder, so it is not
// imported: it is loaded on first need by its full path in the system folder, and its three functions are
// looked up by name.
#include "ui/ui.h"

#include "startup/startup.h"
#include "platform/system_library.h"

enum {
  // One network entry at a time: the record and its texts.
  NETWORK_ENTRY_BYTES = 2048,
  // A folder and a name of at most 259 characters each, a backslash, a star and the terminator.
  PATTERN_CHARS = 2 * MAX_PATH + 2,
};

HWND g_completionPopup;

typedef DWORD(WINAPI *OpenEnumFunction)(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container,
                                        LPHANDLE enumeration);
typedef DWORD(WINAPI *EnumResourceFunction)(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD bytes);
typedef DWORD(WINAPI *CloseEnumFunction)(HANDLE enumeration);
// Function addresses from GetProcAddress pass through the generic function type on their way.
typedef void (*AnyFunction)(void);

static OpenEnumFunction g_openEnum;
static EnumResourceFunction g_enumResource;
static CloseEnumFunction g_closeEnum;

// Loads the network provider's library once for the run; 0 when it or one of its functions is missing.
static int LoadNetworkProvider(void) {
  static int tried;
  if (!tried) {
    tried = 1;
    HMODULE library = LoadSystemLibrary(L"mpr.dll");
    if (library == NULL)
      return 0;
    g_openEnum = (OpenEnumFunction)(AnyFunction)GetProcAddress(library, "WNetOpenEnumW");
    g_enumResource = (EnumResourceFunction)(AnyFunction)GetProcAddress(library, "WNetEnumResourceW");
    g_closeEnum = (CloseEnumFunction)(AnyFunction)GetProcAddress(library, "WNetCloseEnum");
  }
  return g_openEnum != NULL && g_enumResource != NULL && g_closeEnum != NULL;
}

// The description of a network container of the provider "Microsoft Windows Network": its top (no remote
// name) lists domains and workgroups, a domain lists servers, a server lists shares.
static void DescribeContainer(NETRESOURCEW *container, WCHAR *remoteName) {
  static WCHAR provider[] = L"Microsoft Windows Network";
  memset(container, 0, sizeof *container);
  container->dwScope = RESOURCE_GLOBALNET;
  container->dwType = RESOURCETYPE_ANY;
  container->dwDisplayType = RESOURCEDISPLAYTYPE_DOMAIN;
  container->dwUsage = RESOURCEUSAGE_CONTAINER;
  container->lpRemoteName = remoteName;
  container->lpProvider = provider;
}

static HANDLE OpenContainer(NETRESOURCEW *container) {
  HANDLE enumeration = NULL;
  if (g_openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, container, &enumeration) != NO_ERROR)
    return NULL;
  return enumeration;
}

// Reads the next entry of an enumeration into the buffer; its remote name, or NULL at the end or on an error.
static const WCHAR *NextRemoteName(HANDLE enumeration, void *buffer) {
  DWORD count = 1;
  DWORD bytes = NETWORK_ENTRY_BYTES;
  if (g_enumResource(enumeration, &count, buffer, &bytes) != NO_ERROR || count == 0)
    return NULL;
  const WCHAR *name = ((const NETRESOURCEW *)buffer)->lpRemoteName;
  return name != NULL ? name : L"";
}

// Whether a text begins with a prefix, without regard to case, over the prefix's length.
static int BeginsWith(const WCHAR *text, const WCHAR *prefix) {
  int length = lstrlenW(prefix);
  return lstrlenW(text) >= length && _wcsnicmp(text, prefix, (size_t)length) == 0;
}

// The one buffer that network entries are read into, as a locked global memory block; NULL when the
// provider or the memory is missing.
static void *OpenNetworkBuffer(void) {
  if (!LoadNetworkProvider())
    return NULL;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, NETWORK_ENTRY_BYTES);
  return block != NULL ? GlobalLock(block) : NULL;
}

static void CloseNetworkBuffer(void *buffer) {
  HGLOBAL block = GlobalHandle(buffer);
  GlobalUnlock(block);
  GlobalFree(block);
}

void ListNetworkServers(const WCHAR *filter, WCHAR *(*addToList)(const WCHAR *text)) {
  void *buffer = OpenNetworkBuffer();
  if (buffer == NULL)
    return;
  NETRESOURCEW container;
  DescribeContainer(&container, NULL);
  HANDLE enumeration = OpenContainer(&container);
  const WCHAR *domain = enumeration != NULL ? NextRemoteName(enumeration, buffer) : NULL;
  WCHAR domainName[MAX_PATH];
  domainName[0] = 0;
  if (domain != NULL)
    lstrcpynW(domainName, domain, MAX_PATH);
  if (enumeration != NULL)
    g_closeEnum(enumeration);
  // Only the first domain or workgroup is searched.
  if (domain != NULL) {
    DescribeContainer(&container, domainName);
    enumeration = OpenContainer(&container);
    if (enumeration != NULL) {
      for (const WCHAR *server = NextRemoteName(enumeration, buffer); server != NULL;
           server = NextRemoteName(enumeration, buffer)) {
        if (lstrlenW(server) < MAX_PATH && (filter == NULL || BeginsWith(server, filter)))
          addToList(server);
      }
      g_closeEnum(enumeration);
    }
  }
  CloseNetworkBuffer(buffer);
}

void ListServerShares(const WCHAR *server) {
  void *buffer = OpenNetworkBuffer();
  if (buffer == NULL)
    return;
  WCHAR serverName[MAX_PATH];
  lstrcpynW(serverName, server, MAX_PATH);
  NETRESOURCEW container;
  DescribeContainer(&container, serverName);
  HANDLE enumeration = OpenContainer(&container);
  if (enumeration != NULL) {
    for (const WCHAR *share = NextRemoteName(enumeration, buffer); share != NULL;
         share = NextRemoteName(enumeration, buffer)) {
      if (lstrlenW(share) < MAX_PATH)
        StringListAdd(share);
    }
    g_closeEnum(enumeration);
  }
  CloseNetworkBuffer(buffer);
}

// "\\SERVER\": the shares of every server whose name begins with SERVER.
static void ListSharesOfServers(const WCHAR *text) {
  WCHAR prefix[MAX_PATH];
  lstrcpynW(prefix, text, MAX_PATH);
  StripTrailingBackslash(prefix);
  ServerListClear();
  ListNetworkServers(NULL, ServerListAdd);
  for (WCHAR *server = ServerListFirst(); server != NULL; server = ServerListNext()) {
    if (BeginsWith(server, prefix))
      ListServerShares(server);
  }
  ServerListClear();
}

// The visible sub-folders of the folder before the text's last backslash whose names begin with the rest.
static int CollectFolders(const WCHAR *text) {
  WCHAR folder[MAX_PATH + 3];
  lstrcpynW(folder, text, MAX_PATH);
  // A bare drive letter, or a letter and a colon, stands for the drive's root.
  if (iswalpha(folder[0]) && folder[1] == 0)
    lstrcatW(folder, L":\\");
  else if (folder[0] != 0 && folder[1] == L':' && folder[2] == 0)
    lstrcatW(folder, L"\\");
  WCHAR *split = wcsrchr(folder, L'\\');
  if (split == NULL)
    return 0;
  *split = 0;
  const WCHAR *prefix = split + 1;
  WCHAR pattern[PATTERN_CHARS];
  wsprintfW(pattern, L"%s\\%s*", folder, prefix);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  int count = 0;
  int folderLength = lstrlenW(folder);
  do {
    const WCHAR *name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
      continue;
    if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0)
      continue;
    // A candidate that would not fit the dialog's and the popup's buffers is left out.
    if (folderLength + 1 + lstrlenW(name) > MAX_PATH - 1)
      continue;
    WCHAR candidate[MAX_PATH];
    wsprintfW(candidate, L"%s\\%s", folder, name);
    if (StringListAdd(candidate) != NULL)
      ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

int CollectCompletions(const WCHAR *text) {
  if (g_completionPopup != NULL)
    SendMessageW(g_completionPopup, LB_RESETCONTENT, 0, 0);
  StringListClear();
  if (text[0] == L'\\' && (text[1] == 0 || text[1] == L'\\')) {
    const WCHAR *further = text[1] != 0 ? wcschr(text + 2, L'\\') : NULL;
    if (further == NULL) {
      ListNetworkServers(text[1] == L'\\' ? text : NULL, StringListAdd);
      return StringListCount();
    }
    if (further[1] == 0) {
      ListSharesOfServers(text);
      return StringListCount();
    }
    // A share path with more behind it: folders inside the share.
  }
  return CollectFolders(text);
}
