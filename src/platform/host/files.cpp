// Linux platform layer: files by Windows path (open, size, times, attributes, folders, search, delete)
// and the runtime's bridge from a native handle to a stdio stream. Attributes: a folder is
// FILE_ATTRIBUTE_DIRECTORY, a file without the owner's write permission FILE_ATTRIBUTE_READONLY, any other
// file FILE_ATTRIBUTE_ARCHIVE; the hidden and system bits are kept where Wine keeps them, in the extended
// attribute user.DOSATTRIB ("0x" and hexadecimal digits), so that both see the same. Sharing modes cannot be
// enforced on Linux and are ignored. Paths below the memory folder go to memory_files.cpp instead, after
// the write guard.
#include <dirent.h>
#include <wctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/desktop.h"
#include "platform/host/handles.h"
#include "platform/host/memory_files.h"

namespace {

const long long FILETIME_UNIX_EPOCH = 116444736000000000LL; // 1970-01-01 in 100 ns units since 1601

FILETIME ToFileTime(const struct timespec &ts) {
  long long t = FILETIME_UNIX_EPOCH + (long long)ts.tv_sec * 10000000LL + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)t;
  ft.dwHighDateTime = (DWORD)((unsigned long long)t >> 32);
  return ft;
}

struct timespec ToTimespec(const FILETIME &ft) {
  long long t =
      (long long)(((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime) - FILETIME_UNIX_EPOCH;
  struct timespec ts;
  ts.tv_sec = (time_t)(t / 10000000LL);
  ts.tv_nsec = (long)((t % 10000000LL) * 100);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000L;
    ts.tv_sec -= 1;
  }
  return ts;
}

const char *const DOS_ATTRIBUTES = "user.DOSATTRIB";
const DWORD KEPT_DOS_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD AttributesOf(const std::string &path, const struct stat &st) {
  DWORD attributes = S_ISDIR(st.st_mode)      ? FILE_ATTRIBUTE_DIRECTORY
                     : (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_ARCHIVE
                                              : (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  char text[32];
  ssize_t length = getxattr(path.c_str(), DOS_ATTRIBUTES, text, sizeof text - 1);
  if (length > 0) {
    text[length] = 0;
    attributes |= (DWORD)strtoul(text, nullptr, 0) & KEPT_DOS_ATTRIBUTES;
  }
  return attributes;
}

// Keeps the hidden and system bits; a file system without extended attributes loses them silently.
void KeepDosAttributes(const std::string &path, DWORD attributes) {
  DWORD kept = attributes & KEPT_DOS_ATTRIBUTES;
  if (kept == 0) {
    removexattr(path.c_str(), DOS_ATTRIBUTES);
    return;
  }
  char text[32];
  int length = snprintf(text, sizeof text, "0x%x", (unsigned)kept);
  setxattr(path.c_str(), DOS_ATTRIBUTES, text, (size_t)length, 0);
}

// The longest path the plain form takes: MAX_PATH less its terminator, and for a folder to be created
// less room for an 8.3 name as well. The long form (\\?\...) takes any length.
const size_t PLAIN_PATH_UNITS = MAX_PATH - 1;
const size_t PLAIN_FOLDER_UNITS = MAX_PATH - 13;

// The Linux path of a Windows path, or an empty text (with the last error set) when it names no place
// on Linux (another drive, a network path) or is too long for the plain form.
std::string Resolve(LPCWSTR name, size_t plainLimit = PLAIN_PATH_UNITS) {
  if (name && !HostIsLongForm(name) && wcslen(name) > plainLimit) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::string();
  }
  std::string path = HostToLinuxPath(name);
  if (path.empty())
    SetLastError(name && name[0] ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
  return path;
}

std::string g_writeRoot; // empty: writes go anywhere

} // namespace

// Taken apart by hand rather than through std::filesystem::path, whose lexical normalisation costs a few
// dozen allocations per call: this runs for every file call of every test and fuzz input.
std::string HostLexicalPath(const std::string &path) {
  std::string normal;
  normal.reserve(path.size() + 1);
  bool absolute = !path.empty() && path[0] == '/';
  size_t kept = 0; // components in normal that are not ".."
  for (size_t i = 0; i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos)
      j = path.size();
    size_t length = j - i;
    if (length == 0 || (length == 1 && path[i] == '.')) {
      // an empty or "." component names the same folder
    } else if (length == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (kept > 0) {
        size_t cut = normal.rfind('/');
        normal.resize(cut == std::string::npos ? 0 : cut);
        kept--;
      } else if (!absolute) {
        if (!normal.empty())
          normal += '/';
        normal.append(2, '.');
      } // ".." at the root stays at the root
    } else {
      if (!normal.empty() || absolute)
        normal += '/';
      normal.append(path, i, length);
      kept++;
    }
    i = j + 1;
  }
  if (normal.empty())
    normal.assign(1, absolute ? '/' : '.');
  return normal;
}

bool HostPathIsBelow(const std::string &normal, const std::string &root) {
  if (root.empty())
    return false;
  if (root == "/")
    return !normal.empty() && normal[0] == '/';
  return normal.size() >= root.size() && normal.compare(0, root.size(), root) == 0 &&
         (normal.size() == root.size() || normal[root.size()] == '/');
}

namespace {

// Aborts on a write outside the write root. The path is compared as the kernel would resolve it, with
// its "." and ".." levels taken out (the layer makes no symbolic links, so none can lead elsewhere).
void GuardWrite(const std::string &path, const char *operation) {
  if (g_writeRoot.empty() || HostPathIsBelow(HostLexicalPath(path), g_writeRoot))
    return;
  fprintf(stderr, "platform layer: %s outside %s: %s\n", operation, g_writeRoot.c_str(), path.c_str());
  abort();
}

// Wildcard match of the platform's search patterns: * and ?, with "*.*" matching every name.
bool Matches(const wchar_t *pattern, const wchar_t *name) {
  if (wcscmp(pattern, L"*.*") == 0 || wcscmp(pattern, L"*") == 0)
    return true;
  if (*pattern == 0)
    return *name == 0;
  if (*pattern == L'*') {
    for (const wchar_t *n = name;; ++n) {
      if (Matches(pattern + 1, n))
        return true;
      if (*n == 0)
        return false;
    }
  }
  if (*name == 0)
    return false;
  if (*pattern == L'?' || towlower((wint_t)*pattern) == towlower((wint_t)*name))
    return Matches(pattern + 1, name + 1);
  return false;
}

struct FindState {
  DIR *dir = nullptr; // a folder on disk, or null for a memory folder's listing
  std::string folder;
  std::wstring pattern;
  std::vector<MemoryListing> listing;
  size_t next = 0;
};

bool NextMemoryMatch(FindState *state, LPWIN32_FIND_DATAW data) {
  while (state->next < state->listing.size()) {
    const MemoryListing &entry = state->listing[state->next++];
    if (!Matches(state->pattern.c_str(), entry.name.c_str()) || entry.name.size() >= MAX_PATH)
      continue;
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.attributes;
    data->ftCreationTime = entry.creation;
    data->ftLastAccessTime = entry.access;
    data->ftLastWriteTime = entry.write;
    data->nFileSizeHigh = (DWORD)(entry.size >> 32);
    data->nFileSizeLow = (DWORD)entry.size;
    wcscpy(data->cFileName, entry.name.c_str());
    return true;
  }
  return false;
}

bool NextMatch(FindState *state, LPWIN32_FIND_DATAW data) {
  if (!state->dir)
    return NextMemoryMatch(state, data);
  while (struct dirent *entry = readdir(state->dir)) {
    std::wstring name = HostWiden(entry->d_name);
    if (!Matches(state->pattern.c_str(), name.c_str()) || name.size() >= MAX_PATH)
      continue;
    struct stat st;
    std::string full = state->folder + "/" + entry->d_name;
    if (stat(full.c_str(), &st) != 0)
      continue;
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesOf(full, st);
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
      data->nFileSizeHigh = (DWORD)((unsigned long long)st.st_size >> 32);
      data->nFileSizeLow = (DWORD)st.st_size;
    }
    wcscpy(data->cFileName, name.c_str());
    return true;
  }
  return false;
}

// Handles turned into runtime descriptors, until a stream takes the descriptor over.
std::mutex g_osfMutex;
std::map<int, HostHandle *> g_osfHandles;
// The handles _get_osfhandle hands out for descriptors that streams own: one record per descriptor
// number, kept and reused (it holds nothing but the number), never closed by its users.
std::map<int, HostHandle> g_streamHandles;
std::atomic<long long> g_diskSpace{-1}; // HostSetDiskSpace; negative: no limit

} // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  std::string path = Resolve(name);
  if (path.empty())
    return INVALID_HANDLE_VALUE;
  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if ((access & GENERIC_WRITE) || (disposition != OPEN_EXISTING))
    GuardWrite(path, "CreateFileW");
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemoryCreateFile(normal, access, disposition, flagsAndAttributes);
  switch (disposition) {
  case CREATE_NEW:
    flags |= O_CREAT | O_EXCL;
    break;
  case CREATE_ALWAYS:
    flags |= O_CREAT | O_TRUNC;
    break;
  case OPEN_ALWAYS:
    flags |= O_CREAT;
    break;
  case TRUNCATE_EXISTING:
    flags |= O_TRUNC;
    break;
  default:
    break;
  }
  // A folder is told apart before a read-only open, which would succeed on it, and before an open with
  // backup semantics, which is meant for folders. An open to write, or to create, fails on a folder
  // (EISDIR; EEXIST with O_EXCL), and only then is the path looked at: one system call less for each file
  // written.
  bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 &&
                !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS);
  int fd = -1;
  struct stat st;
  if (writes) {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EISDIR && errno != EEXIST) {
      HostSetLastErrorFromErrno(errno, path);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0 && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder opens only with backup semantics, and then only to read or set its times.
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      HostSetLastErrorFromErrno(errno, path);
      return INVALID_HANDLE_VALUE;
    }
    HostHandle *h = HostNewHandle(HostHandleKind::File);
    h->fd = folder;
    h->access = access;
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  if (fd < 0)
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    HostSetLastErrorFromErrno(errno == EEXIST ? EEXIST : errno, path);
    if (errno == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  HostHandle *h = HostNewHandle(HostHandleKind::File);
  h->fd = fd;
  h->access = access;
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HostHandle *h = static_cast<HostHandle *>(handle);
  switch (h->kind) {
  case HostHandleKind::File: {
    if (HostIsMemoryHandle(h)) {
      MemoryCloseHandle(h);
      break;
    }
    std::lock_guard<std::mutex> lock(g_osfMutex);
    g_osfHandles.erase(h->fd);
    if (h->fd >= 0)
      close(h->fd);
    break;
  }
  case HostHandleKind::Mapping:
    if (h->fd >= 0)
      close(h->fd);
    if (h->extra)
      MemoryCloseMapping(h);
    break;
  case HostHandleKind::Thread:
    HostReleaseThread(h);
    break;
  case HostHandleKind::Process:
    HostReleaseProcess(h);
    break;
  default:
    break;
  }
  delete h;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
  HostHandle *h = HostHandleOf(file, HostHandleKind::File);
  if (HostIsMemoryHandle(h)) {
    unsigned long long size = MemoryFileSize(h);
    if (high)
      *high = (DWORD)(size >> 32);
    return (DWORD)size;
  }
  struct stat st;
  if (!h || fstat(h->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (high)
    *high = (DWORD)((unsigned long long)st.st_size >> 32);
  return (DWORD)st.st_size;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  HostHandle *h = HostHandleOf(file, HostHandleKind::File);
  if (HostIsMemoryHandle(h)) {
    MemoryGetTimes(h, creation, access, write);
    return TRUE;
  }
  struct stat st;
  if (!h || fstat(h->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (creation)
    *creation = ToFileTime(st.st_ctim);
  if (access)
    *access = ToFileTime(st.st_atim);
  if (write)
    *write = ToFileTime(st.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME *, const FILETIME *access, const FILETIME *write) {
  HostHandle *h = HostHandleOf(file, HostHandleKind::File);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // As on the platform, a time of 0 leaves the file's time as it is.
  if (access && !access->dwLowDateTime && !access->dwHighDateTime)
    access = nullptr;
  if (write && !write->dwLowDateTime && !write->dwHighDateTime)
    write = nullptr;
  if (HostIsMemoryHandle(h)) {
    MemorySetTimes(h, access, write);
    return TRUE;
  }
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (access)
    times[0] = ToTimespec(*access);
  if (write)
    times[1] = ToTimespec(*write);
  if (futimens(h->fd, times) != 0) {
    HostSetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  std::string path = Resolve(name);
  if (path.empty())
    return INVALID_FILE_ATTRIBUTES;
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemoryGetAttributes(normal);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    HostSetLastErrorFromErrno(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(path, st);
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  std::string path = Resolve(name);
  if (path.empty())
    return FALSE;
  GuardWrite(path, "SetFileAttributesW");
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemorySetAttributes(normal, attributes);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    HostSetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  KeepDosAttributes(path, attributes);
  if (S_ISDIR(st.st_mode))
    return TRUE;
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH))
                                                : (mode | S_IWUSR);
  // Most files keep their mode (written, then marked normal or archive): no call to change nothing.
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    HostSetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  std::string path = Resolve(name, PLAIN_FOLDER_UNITS);
  if (path.empty())
    return FALSE;
  GuardWrite(path, "CreateDirectoryW");
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemoryCreateFolder(normal);
  if (mkdir(path.c_str(), 0777) != 0) {
    HostSetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
  if (written)
    *written = 0;
  HostHandle *h = HostHandleOf(file, HostHandleKind::File);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (HostIsMemoryHandle(h)) {
    if (!MemoryWrite(h, buffer, size)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (written)
      *written = size;
    return TRUE;
  }
  // A disk that fills up (HostSetDiskSpace) takes what fits and reports success with fewer bytes; the
  // next write, with no room left, fails with ERROR_DISK_FULL: a full volume on Windows behaves alike.
  long long space = g_diskSpace.load();
  size_t allowed = space < 0 || (unsigned long long)space >= size ? size : (size_t)space;
  if (size > 0 && allowed == 0) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  ssize_t n;
  do
    n = write(h->fd, buffer, allowed);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    HostSetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (space >= 0)
    g_diskSpace -= (long long)n;
  if (written)
    *written = (DWORD)n;
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  std::string path = Resolve(name);
  if (path.empty())
    return FALSE;
  GuardWrite(path, "RemoveDirectoryW");
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemoryRemoveFolder(normal);
  if (rmdir(path.c_str()) != 0) {
    HostSetLastErrorFromErrno(errno == ENOTDIR ? ERROR_DIRECTORY : errno, path);
    if (errno == ENOTDIR)
      SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  std::string path = Resolve(name);
  if (path.empty())
    return FALSE;
  GuardWrite(path, "DeleteFileW");
  std::string normal;
  if (MemoryOwns(path, &normal))
    return MemoryDeleteFile(normal);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
    // The platform refuses to delete folders and read-only files.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    HostSetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  std::wstring p = pattern ? pattern : L"";
  size_t cut = p.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? L"." : p.substr(0, cut + 1);
  std::wstring namePattern = cut == std::wstring::npos ? p : p.substr(cut + 1);
  std::string linuxFolder = Resolve(folder.c_str());
  if (linuxFolder.empty())
    return INVALID_HANDLE_VALUE;
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FindState *state = new FindState;
  state->pattern = namePattern;
  std::string normal;
  if (MemoryOwns(linuxFolder, &normal)) {
    if (!MemoryListFolder(normal, &state->listing)) {
      delete state;
      return INVALID_HANDLE_VALUE;
    }
  } else if (!(state->dir = opendir(linuxFolder.c_str()))) {
    HostSetLastErrorFromErrno(errno, linuxFolder);
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
      SetLastError(ERROR_PATH_NOT_FOUND);
    delete state;
    return INVALID_HANDLE_VALUE;
  }
  state->folder = linuxFolder;
  if (!NextMatch(state, data)) {
    if (state->dir)
      closedir(state->dir);
    delete state;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HostHandle *h = HostNewHandle(HostHandleKind::Find);
  h->extra = state;
  return h;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  HostHandle *h = HostHandleOf(find, HostHandleKind::Find);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!NextMatch(static_cast<FindState *>(h->extra), data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  HostHandle *h = HostHandleOf(find, HostHandleKind::Find);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FindState *state = static_cast<FindState *>(h->extra);
  if (state->dir)
    closedir(state->dir);
  delete state;
  delete h;
  return TRUE;
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
  // Linux has no short names: the short form of an existing path is the path itself.
  if (GetFileAttributesW(longPath) == INVALID_FILE_ATTRIBUTES)
    return 0;
  DWORD n = (DWORD)wcslen(longPath);
  if (n + 1 > size)
    return n + 1;
  wcscpy(shortPath, longPath);
  return n;
}

int _open_osfhandle(intptr_t handle, int) {
  HostHandle *h = HostHandleOf(reinterpret_cast<HANDLE>(handle), HostHandleKind::File);
  if (!h)
    return -1;
  if (HostIsMemoryHandle(h))
    return MemoryDescriptorOf(h);
  std::lock_guard<std::mutex> lock(g_osfMutex);
  g_osfHandles[h->fd] = h;
  return h->fd;
}

intptr_t _get_osfhandle(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return (intptr_t)INVALID_HANDLE_VALUE;
  }
  if (HostHandle *memory = MemoryHandleOfDescriptor(fd))
    return reinterpret_cast<intptr_t>(memory);
  std::lock_guard<std::mutex> lock(g_osfMutex);
  auto it = g_osfHandles.find(fd);
  if (it != g_osfHandles.end())
    return reinterpret_cast<intptr_t>(it->second);
  HostHandle &h = g_streamHandles[fd];
  h.kind = HostHandleKind::File;
  h.fd = fd;
  h.access = GENERIC_READ | GENERIC_WRITE;
  return reinterpret_cast<intptr_t>(&h);
}

int _fileno(FILE *stream) {
  int memory = MemoryDescriptorOfStream(stream);
  return memory >= 0 ? memory : fileno(stream);
}

FILE *_fdopen(int fd, const char *mode) {
  if (HostHandle *memory = MemoryHandleOfDescriptor(fd))
    return MemoryOpenStream(memory, mode);
  FILE *stream = fdopen(fd, mode);
  if (stream) {
    // Closing the stream closes the file now; the handle record is no longer needed.
    std::lock_guard<std::mutex> lock(g_osfMutex);
    auto it = g_osfHandles.find(fd);
    if (it != g_osfHandles.end()) {
      delete it->second;
      g_osfHandles.erase(it);
    }
  }
  return stream;
}

int _fseeki64(FILE *stream, long long offset, int origin) { return fseeko(stream, (off_t)offset, origin); }

long long _ftelli64(FILE *stream) { return (long long)ftello(stream); }

int _close(int fd) {
  if (HostHandle *memory = MemoryHandleOfDescriptor(fd)) {
    CloseHandle(memory);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_osfMutex);
    auto it = g_osfHandles.find(fd);
    if (it != g_osfHandles.end()) {
      delete it->second;
      g_osfHandles.erase(it);
    }
  }
  return close(fd);
}

void HostSetWriteRoot(const std::string &linuxFolder) {
  std::string root =
      linuxFolder.empty() ? std::string() : std::filesystem::path(linuxFolder).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  g_writeRoot = root;
}

void HostSetDiskSpace(long long bytes) { g_diskSpace = bytes < 0 ? -1 : bytes; }
