// Paths as the platform's own strings and the few file-system questions the builder asks of them, on the
// platform's API. std::filesystem would do the same, but on Windows it brings the runtime library's whole
// locale machinery into mksfx.exe, which then weighs several times what the builder itself does.
#include "mksfx.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mksfx {

namespace {

#ifdef _WIN32
bool IsSeparator(Path::value_type c) { return c == L'\\' || c == L'/'; }
const Path::value_type SEPARATOR = L'\\';
#else
bool IsSeparator(Path::value_type c) { return c == '/'; }
const Path::value_type SEPARATOR = '/';
#endif

// Where the last component begins: behind the last separator (and on Windows behind a drive's colon).
size_t NameStart(const Path &path) {
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) {
#ifdef _WIN32
    if (at == 2 && path[1] == L':')
      break;
#endif
    --at;
  }
  return at;
}

} // namespace

Path FileName(const Path &path) { return path.substr(NameStart(path)); }

Path ParentFolder(const Path &path) {
  Path folder = path.substr(0, NameStart(path));
  // "a/b" gives "a"; a root ("/", "C:\") and a drive ("C:") keep what makes them one.
  while (folder.size() > 1 && IsSeparator(folder.back()) && !(folder.size() == 3 && folder[1] == ':'))
    folder.pop_back();
  return folder;
}

Path JoinPath(const Path &folder, const Path &name) {
  if (folder.empty())
    return name;
  bool needsSeparator = !IsSeparator(folder.back());
#ifdef _WIN32
  needsSeparator = needsSeparator && !(folder.size() == 2 && folder[1] == L':');
#endif
  return needsSeparator ? folder + SEPARATOR + name : folder + name;
}

#ifdef _WIN32
FileKind KindOf(const Path &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return FileKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
}

bool FileSize(const Path &path, uint64_t &size, std::string &error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = "error " + std::to_string(GetLastError());
    return false;
  }
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void RemoveFile(const Path &path) { DeleteFileW(path.c_str()); }

bool RenameOver(const Path &from, const Path &to, std::string &error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  error = "error " + std::to_string(GetLastError());
  return false;
}

Path OwnProgramPath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}
#else
FileKind KindOf(const Path &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return FileKind::Missing;
  if (S_ISDIR(info.st_mode))
    return FileKind::Folder;
  return S_ISREG(info.st_mode) ? FileKind::File : FileKind::Other;
}

bool FileSize(const Path &path, uint64_t &size, std::string &error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

void RemoveFile(const Path &path) { unlink(path.c_str()); }

bool RenameOver(const Path &from, const Path &to, std::string &error) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  error = std::strerror(errno);
  return false;
}

Path OwnProgramPath() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  buffer.resize(n > 0 && static_cast<size_t>(n) < buffer.size() ? static_cast<size_t>(n) : 0);
  return buffer;
}
#endif

} // namespace mksfx
