// Linux platform layer: the scripted desktop. Window-manager calls made by code below the window manager
// are recorded in order and answered from per-kind queues of scripted answers or by a test's hook.
#include "platform/host/desktop.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace {

const UINT PROGRESS = 1004; // the progress dialog's progress message

std::recursive_mutex g_mutex;
std::vector<DesktopCall> g_calls;
std::deque<int> g_messageBoxAnswers;
std::map<std::wstring, std::deque<DesktopAnswer>> g_dialogAnswers;
DesktopHook g_hook;
int g_progressCount;
LPARAM g_lastProgress;

// ---- the scripted network ----
const wchar_t *const PROVIDER = L"Microsoft Windows Network";
std::vector<DesktopWorkgroup> g_network;
std::vector<std::wstring> g_networkOpens;

struct NetworkEntry {
  DWORD displayType;
  DWORD usage;
  DWORD type;
  std::wstring remoteName;
};

// An open enumeration: its entries and how many were read.
struct NetworkEnumeration {
  std::vector<NetworkEntry> entries;
  size_t next = 0;
};
std::set<NetworkEnumeration *> g_enumerations;

bool SameName(const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

const DesktopServer *FindServer(const std::wstring &name) {
  for (const DesktopWorkgroup &workgroup : g_network)
    for (const DesktopServer &server : workgroup.servers)
      if (SameName(server.name, name))
        return &server;
  return nullptr;
}

DWORD WINAPI HostWNetOpenEnumW(DWORD scope, DWORD type, DWORD, LPNETRESOURCEW container, LPHANDLE handle) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (handle == nullptr || scope != RESOURCE_GLOBALNET)
    return ERROR_INVALID_PARAMETER;
  if (g_network.empty())
    return ERROR_NO_NETWORK;
  std::wstring remote = container && container->lpRemoteName ? container->lpRemoteName : L"";
  g_networkOpens.push_back(remote);
  auto *enumeration = new NetworkEnumeration;
  if (remote.empty()) {
    if (container == nullptr || container->lpProvider == nullptr ||
        !SameName(container->lpProvider, PROVIDER)) {
      delete enumeration;
      return ERROR_INVALID_PARAMETER;
    }
    for (const DesktopWorkgroup &workgroup : g_network)
      enumeration->entries.push_back(
          {RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER, RESOURCETYPE_ANY, workgroup.name});
  } else if (remote.compare(0, 2, L"\\\\") == 0) {
    const DesktopServer *server = FindServer(remote.substr(2));
    if (server == nullptr) {
      delete enumeration;
      return ERROR_BAD_NETPATH;
    }
    for (const DesktopShare &share : server->shares)
      if (type == RESOURCETYPE_ANY || share.type == type)
        enumeration->entries.push_back({RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, share.type,
                                        L"\\\\" + server->name + L"\\" + share.name});
  } else {
    const DesktopWorkgroup *found = nullptr;
    for (const DesktopWorkgroup &workgroup : g_network)
      if (SameName(workgroup.name, remote))
        found = &workgroup;
    if (found == nullptr) {
      delete enumeration;
      return ERROR_BAD_NETPATH;
    }
    for (const DesktopServer &server : found->servers)
      enumeration->entries.push_back(
          {RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, RESOURCETYPE_ANY, L"\\\\" + server.name});
  }
  g_enumerations.insert(enumeration);
  *handle = enumeration;
  return NO_ERROR;
}

// Packs entries into the caller's buffer as the platform does: the records first, their texts behind them.
DWORD WINAPI HostWNetEnumResourceW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bytes) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto *enumeration = static_cast<NetworkEnumeration *>(handle);
  if (!g_enumerations.count(enumeration) || count == nullptr || buffer == nullptr || bytes == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (enumeration->next >= enumeration->entries.size()) {
    *count = 0;
    return ERROR_NO_MORE_ITEMS;
  }
  size_t fit = 0;
  size_t textBytes = 0;
  const size_t recordBytes = sizeof(NETRESOURCEW);
  for (size_t i = enumeration->next; i < enumeration->entries.size() && fit < *count; ++i) {
    size_t more = (enumeration->entries[i].remoteName.size() + 1 + wcslen(PROVIDER) + 1) * sizeof(WCHAR);
    if ((fit + 1) * recordBytes + textBytes + more > *bytes)
      break;
    ++fit;
    textBytes += more;
  }
  if (fit == 0) {
    const NetworkEntry &first = enumeration->entries[enumeration->next];
    *bytes = (DWORD)(recordBytes + (first.remoteName.size() + 1 + wcslen(PROVIDER) + 1) * sizeof(WCHAR));
    return ERROR_MORE_DATA;
  }
  auto *records = static_cast<NETRESOURCEW *>(buffer);
  auto *texts = reinterpret_cast<WCHAR *>(records + fit);
  for (size_t k = 0; k < fit; ++k) {
    const NetworkEntry &entry = enumeration->entries[enumeration->next++];
    NETRESOURCEW &record = records[k];
    memset(&record, 0, sizeof record);
    record.dwScope = RESOURCE_GLOBALNET;
    record.dwType = entry.type;
    record.dwDisplayType = entry.displayType;
    record.dwUsage = entry.usage;
    record.lpRemoteName = texts;
    texts = wcscpy(texts, entry.remoteName.c_str()) + entry.remoteName.size() + 1;
    record.lpProvider = texts;
    texts = wcscpy(texts, PROVIDER) + wcslen(PROVIDER) + 1;
  }
  *count = (DWORD)fit;
  return NO_ERROR;
}

DWORD WINAPI HostWNetCloseEnum(HANDLE handle) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto *enumeration = static_cast<NetworkEnumeration *>(handle);
  if (!g_enumerations.erase(enumeration))
    return ERROR_INVALID_HANDLE;
  delete enumeration;
  return NO_ERROR;
}

int CautiousButton(UINT style) {
  switch (style & 0xF) {
  case MB_OK:
    return IDOK;
  case MB_YESNO:
    return IDNO;
  case MB_ABORTRETRYIGNORE:
    return IDABORT;
  default:
    return IDCANCEL; // OKCANCEL, YESNOCANCEL, RETRYCANCEL
  }
}

std::wstring FromAnsi(LPCSTR text) {
  if (!text)
    return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return HostWiden(text);
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
  w.resize((size_t)n - 1);
  return w;
}

int AnswerMessageBox(const DesktopCall &call) {
  LRESULT result = 0;
  if (DesktopRecord(call, &result))
    return (int)result;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_messageBoxAnswers.empty())
    return CautiousButton(call.style);
  int answer = g_messageBoxAnswers.front();
  g_messageBoxAnswers.pop_front();
  return answer;
}

LRESULT AnswerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DesktopCall call;
  call.kind = DesktopKind::SendMessage;
  call.window = window;
  call.message = message;
  call.wParam = wParam;
  call.lParam = lParam;
  LRESULT result = 0;
  DesktopRecord(call, &result);
  return result;
}

} // namespace

void DesktopReset() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_calls.clear();
  g_messageBoxAnswers.clear();
  g_dialogAnswers.clear();
  g_hook = nullptr;
  g_progressCount = 0;
  g_lastProgress = 0;
  g_network.clear();
  g_networkOpens.clear();
}

void DesktopSetNetwork(std::vector<DesktopWorkgroup> workgroups) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_network = std::move(workgroups);
}

std::vector<std::wstring> DesktopNetworkOpens() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_networkOpens;
}

std::string DesktopNetworkPath(const std::wstring &windowsPath) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (windowsPath.compare(0, 2, L"\\\\") != 0)
    return std::string();
  size_t serverEnd = windowsPath.find(L'\\', 2);
  if (serverEnd == std::wstring::npos)
    return std::string();
  size_t shareEnd = windowsPath.find(L'\\', serverEnd + 1);
  std::wstring shareName = windowsPath.substr(
      serverEnd + 1, shareEnd == std::wstring::npos ? std::wstring::npos : shareEnd - serverEnd - 1);
  const DesktopServer *server = FindServer(windowsPath.substr(2, serverEnd - 2));
  if (server == nullptr)
    return std::string();
  for (const DesktopShare &share : server->shares) {
    if (!SameName(share.name, shareName) || share.folder.empty())
      continue;
    std::string rest =
        shareEnd == std::wstring::npos ? std::string() : HostNarrow(windowsPath.substr(shareEnd));
    for (char &c : rest)
      if (c == '\\')
        c = '/';
    return share.folder + rest;
  }
  return std::string();
}

FARPROC DesktopNetworkFunction(const char *name) {
  if (strcmp(name, "WNetOpenEnumW") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&HostWNetOpenEnumW));
  if (strcmp(name, "WNetEnumResourceW") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&HostWNetEnumResourceW));
  if (strcmp(name, "WNetCloseEnum") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&HostWNetCloseEnum));
  return nullptr;
}

void DesktopQueueMessageBoxAnswer(int result) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_messageBoxAnswers.push_back(result);
}

void DesktopQueueDialogAnswer(const std::wstring &dialog, DesktopAnswer answer) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_dialogAnswers[dialog].push_back(std::move(answer));
}

bool DesktopTakeDialogAnswer(const std::wstring &dialog, DesktopAnswer *answer) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = g_dialogAnswers.find(dialog);
  if (it == g_dialogAnswers.end() || it->second.empty())
    return false;
  *answer = it->second.front();
  it->second.pop_front();
  return true;
}

void DesktopSetHook(DesktopHook hook) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_hook = std::move(hook);
}

bool DesktopRecord(const DesktopCall &call, LRESULT *result) {
  DesktopHook hook;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (call.kind == DesktopKind::SendMessage && call.message == PROGRESS) {
      ++g_progressCount;
      g_lastProgress = call.lParam;
    } else {
      g_calls.push_back(call);
    }
    hook = g_hook;
  }
  // The hook runs unlocked: it may set the cancel state or queue answers.
  return hook && hook(call, result);
}

const std::vector<DesktopCall> &DesktopCalls() { return g_calls; }
int DesktopProgressCount() { return g_progressCount; }
LPARAM DesktopLastProgress() { return g_lastProgress; }

std::string DesktopTranscript() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  std::ostringstream out;
  for (const DesktopCall &call : g_calls) {
    switch (call.kind) {
    case DesktopKind::MessageBox: {
      const char *icon = "";
      switch (call.style & 0xF0) {
      case MB_ICONERROR:
        icon = " error";
        break;
      case MB_ICONQUESTION:
        icon = " question";
        break;
      case MB_ICONWARNING:
        icon = " warning";
        break;
      case MB_ICONINFORMATION:
        icon = " information";
        break;
      }
      out << "MessageBox [" << HostNarrow(call.caption) << "]" << icon << ": " << HostNarrow(call.text)
          << "\n";
      break;
    }
    case DesktopKind::SendMessage:
      out << "SendMessage " << call.message << " " << call.wParam << " " << call.lParam << "\n";
      break;
    case DesktopKind::SetDlgItemText:
      out << "SetDlgItemText " << call.wParam << ": " << HostNarrow(call.text) << "\n";
      break;
    case DesktopKind::Dialog:
      out << "Dialog " << HostNarrow(call.caption) << ": " << HostNarrow(call.text);
      if (!call.detail.empty())
        out << " | " << HostNarrow(call.detail);
      if (!call.folder.empty())
        out << " | in " << HostNarrow(call.folder);
      out << "\n";
      break;
    }
  }
  return out.str();
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  DesktopCall call;
  call.kind = DesktopKind::MessageBox;
  call.window = owner;
  call.text = text ? text : L"";
  call.caption = caption ? caption : L"Error";
  call.style = style;
  return AnswerMessageBox(call);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  DesktopCall call;
  call.kind = DesktopKind::MessageBox;
  call.window = owner;
  call.text = FromAnsi(text);
  call.caption = caption ? FromAnsi(caption) : L"Error";
  call.style = style;
  return AnswerMessageBox(call);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return AnswerMessage(window, message, wParam, lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return AnswerMessage(window, message, wParam, lParam);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  DesktopCall call;
  call.kind = DesktopKind::SetDlgItemText;
  call.window = dialog;
  call.wParam = (WPARAM)id;
  call.text = text ? text : L"";
  LRESULT result = 0;
  DesktopRecord(call, &result);
  return TRUE;
}

BOOL MessageBeep(UINT type) {
  DesktopCall call;
  call.kind = DesktopKind::SendMessage;
  call.message = 0;
  call.wParam = type;
  LRESULT result = 0;
  DesktopRecord(call, &result);
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT show) {
  DesktopCall call;
  call.kind = DesktopKind::Dialog;
  call.window = owner;
  call.caption = L"ShellExecuteW";
  call.text =
      std::wstring(verb ? verb : L"") + L" " + (file ? file : L"") + L" " + (parameters ? parameters : L"");
  call.wParam = (WPARAM)show;
  LRESULT result = 0;
  DesktopRecord(call, &result);
  // The platform reports success with a value above 32.
  return reinterpret_cast<HINSTANCE>((intptr_t)42);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  DesktopCall call;
  call.kind = DesktopKind::Dialog;
  call.caption = L"FindWindowW";
  call.text = className ? className : L"";
  call.detail = windowName ? windowName : L"";
  LRESULT result = 0;
  if (DesktopRecord(call, &result))
    return reinterpret_cast<HWND>(result);
  return nullptr;
}
