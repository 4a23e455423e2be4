// Linux platform layer: starting programs. CreateProcessW and ShellExecuteExW start real Linux processes
// (a script through /bin/sh, or an executable) with their parameters in the folder given, and hand back a
// process handle that WaitForSingleObject, GetExitCodeProcess and CloseHandle work on. Every start is also
// recorded by the scripted desktop ("CreateProcessW" with the command line, "ShellExecuteExW" with the
// file, the parameters and the folder). There are no file associations: any other file fails to start.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/desktop.h"
#include "platform/host/handles.h"
#include "platform/host/memory_files.h"

extern char **environ;

namespace {

struct HostProcess {
  pid_t pid = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  std::mutex mutex;
};

// Takes the process's end if it has come (under the record's mutex).
bool Reap(HostProcess *p, bool block) {
  if (p->ended)
    return true;
  int status = 0;
  pid_t got = waitpid(p->pid, &status, block ? 0 : WNOHANG);
  if (got != p->pid)
    return false;
  p->ended = true;
  p->exitCode = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status) : 128u + (DWORD)WTERMSIG(status);
  return true;
}

// Blanks separate parameters; double quotes group blanks into one and are dropped.
std::vector<std::string> SplitParameters(const std::wstring &text) {
  std::vector<std::string> out;
  std::wstring current;
  bool inQuotes = false, have = false;
  for (wchar_t c : text) {
    if (c == L'"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == L' ' || c == L'\t') && !inQuotes) {
      if (have)
        out.push_back(HostNarrow(current));
      current.clear();
      have = false;
    } else {
      current.push_back(c);
      have = true;
    }
  }
  if (have)
    out.push_back(HostNarrow(current));
  return out;
}

// Starts a program by its Windows path; false with the platform's error code when it cannot run.
bool Start(const std::wstring &program, const std::vector<std::string> &parameters, LPCWSTR folder,
           DWORD notRunnable, HostHandle **handle) {
  std::string path = HostToLinuxPath(program.c_str());
  std::string normal;
  if (MemoryOwns(path, &normal)) {
    // A memory file exists for this process only: nothing can run it.
    SetLastError(MemoryKindOf(normal) == 0 ? ERROR_FILE_NOT_FOUND : notRunnable);
    return false;
  }
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  char head[2] = {0, 0};
  int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    if (read(fd, head, 2) != 2)
      head[0] = 0;
    close(fd);
  }
  std::vector<std::string> argv;
  if (head[0] == '#' && head[1] == '!')
    argv.push_back("/bin/sh");
  else if (!(st.st_mode & S_IXUSR)) {
    SetLastError(notRunnable);
    return false;
  }
  argv.push_back(path);
  argv.insert(argv.end(), parameters.begin(), parameters.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string linuxFolder;
  if (folder && folder[0]) {
    linuxFolder = HostToLinuxPath(folder);
    struct stat fs;
    if (linuxFolder.empty() || stat(linuxFolder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return false;
    }
    posix_spawn_file_actions_addchdir_np(&actions, linuxFolder.c_str());
  }
  std::vector<char *> args;
  for (std::string &a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    HostSetLastErrorFromErrno(error, path);
    return false;
  }
  HostProcess *p = new HostProcess;
  p->pid = pid;
  *handle = HostNewHandle(HostHandleKind::Process);
  (*handle)->extra = p;
  return true;
}

void RecordStart(const wchar_t *name, const std::wstring &text, const std::wstring &detail, LPCWSTR folder,
                 int show = 0) {
  DesktopCall call;
  call.wParam = (WPARAM)show;
  call.kind = DesktopKind::Dialog;
  call.caption = name;
  call.text = text;
  call.detail = detail;
  call.folder = folder ? folder : L"";
  LRESULT result = 0;
  DesktopRecord(call, &result);
}

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION information) {
  std::wstring line = commandLine ? commandLine : L"";
  RecordStart(L"CreateProcessW", line, applicationName ? applicationName : L"", currentDirectory);
  std::wstring program;
  size_t rest;
  if (!line.empty() && line[0] == L'"') {
    size_t close = line.find(L'"', 1);
    program = line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    rest = close == std::wstring::npos ? line.size() : close + 1;
  } else {
    rest = line.find_first_of(L" \t");
    program = line.substr(0, rest);
    if (rest == std::wstring::npos)
      rest = line.size();
  }
  if (applicationName)
    program = applicationName;
  HostHandle *process = nullptr;
  if (!Start(program, SplitParameters(line.substr(rest)), currentDirectory, ERROR_BAD_EXE_FORMAT, &process))
    return FALSE;
  information->hProcess = process;
  // The primary thread's handle: a handle of its own that only CloseHandle needs.
  information->hThread = HostNewHandle(HostHandleKind::Process);
  information->dwProcessId = (DWORD) static_cast<HostProcess *>(process->extra)->pid;
  information->dwThreadId = information->dwProcessId;
  return TRUE;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW *info) {
  RecordStart(L"ShellExecuteExW", info->lpFile ? info->lpFile : L"",
              info->lpParameters ? info->lpParameters : L"", info->lpDirectory, info->nShow);
  info->hProcess = nullptr;
  HostHandle *process = nullptr;
  if (!info->lpFile || !Start(info->lpFile, SplitParameters(info->lpParameters ? info->lpParameters : L""),
                              info->lpDirectory, ERROR_NO_ASSOCIATION, &process)) {
    // The shell's codes for a file not found and for a file without an association.
    info->hInstApp = reinterpret_cast<HINSTANCE>((intptr_t)(GetLastError() == ERROR_NO_ASSOCIATION ? 31 : 2));
    return FALSE;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>((intptr_t)42);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process;
  else
    CloseHandle(process);
  return TRUE;
}

DWORD HostWaitForProcess(HostHandle *handle, DWORD milliseconds) {
  HostProcess *p = static_cast<HostProcess *>(handle->extra);
  if (!p)
    return WAIT_FAILED;
  for (DWORD waited = 0;; waited += 5) {
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      if (Reap(p, false))
        return WAIT_OBJECT_0;
    }
    if (milliseconds != INFINITE && waited >= milliseconds)
      return WAIT_TIMEOUT;
    usleep(5000);
  }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  HostHandle *h = HostHandleOf(process, HostHandleKind::Process);
  HostProcess *p = h ? static_cast<HostProcess *>(h->extra) : nullptr;
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(p->mutex);
  Reap(p, false);
  *exitCode = p->exitCode;
  return TRUE;
}

DWORD WaitForInputIdle(HANDLE process, DWORD) {
  return HostHandleOf(process, HostHandleKind::Process) ? 0 : WAIT_FAILED;
}

void HostReleaseProcess(HostHandle *handle) {
  HostProcess *p = static_cast<HostProcess *>(handle->extra);
  if (!p)
    return;
  bool ended;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    ended = Reap(p, false);
  }
  if (ended) {
    delete p;
    return;
  }
  // A setup left running is reaped when it ends, so that it leaves no zombie behind.
  std::thread([p] {
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      Reap(p, true);
    }
    delete p;
  }).detach();
}
