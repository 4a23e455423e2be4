// The walk over the files and folders to pack, on the platform's API: links are followed to what they
// point at (a folder reached again below itself is a loop), each folder is listed and its names sorted
// by their UTF-8 bytes, so that the order of the archive never depends on the order in which the file
// system lists them. Nothing here reads a file's contents.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mksfx {

namespace {

#ifdef _WIN32
using FolderKey = std::tuple<DWORD, DWORD, DWORD>; // volume serial, file index high and low
#else
using FolderKey = std::pair<dev_t, ino_t>;
#endif

// What the walk learns of one path, with links followed.
struct NodeInfo {
  bool folder = false, file = false, executable = false;
  uint8_t attributes = 0;
  int64_t modified = 0;
  uint64_t size = 0;
  FolderKey key;
};

#ifdef _WIN32

// Opened with backup semantics, which follows links and junctions to their targets, as reading will.
bool Inspect(const Path &path, NodeInfo &info, std::string &error) {
  HANDLE h =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    error = code == ERROR_CANT_RESOLVE_FILENAME ? "a link loop (a link that leads back to itself)"
                                                : "cannot open it (error " + std::to_string(code) + ")";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION data;
  bool ok = GetFileInformationByHandle(h, &data) != 0;
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) {
    error = "cannot read its attributes (error " + std::to_string(code) + ")";
    return false;
  }
  info.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.file = !info.folder;
  info.attributes = static_cast<uint8_t>(
      data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100-ns ticks since 1601 to seconds since 1970, rounded down.
  info.modified = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.key = FolderKey(data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow);
  return true;
}

bool ListFolder(const Path &path, std::vector<Path> &names, std::string &error) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(JoinPath(path, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND)
      return true;
    error = "cannot list the folder (error " + std::to_string(code) + ")";
    return false;
  }
  do {
    Path name = found.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(name);
  } while (FindNextFileW(h, &found));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    error = "cannot list the folder (error " + std::to_string(code) + ")";
    return false;
  }
  return true;
}
#else
bool Inspect(const Path &path, NodeInfo &info, std::string &error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int code = errno;
    struct stat link;
    if (code == ELOOP)
      error = "a link loop (a symbolic link that leads back to itself)";
    else if (code == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      error = "a symbolic link to nothing";
    else
      error = std::strerror(code);
    return false;
  }
  info.folder = S_ISDIR(st.st_mode);
  info.file = S_ISREG(st.st_mode);
  // As zip does: a file its owner may not write is read-only on Windows.
  info.attributes = (st.st_mode & S_IWUSR) ? 0 : 0x01;
  info.executable = (st.st_mode & S_IXUSR) != 0;
  info.modified = static_cast<int64_t>(st.st_mtime);
  info.size = static_cast<uint64_t>(st.st_size);
  info.key = FolderKey(st.st_dev, st.st_ino);
  return true;
}

bool ListFolder(const Path &path, std::vector<Path> &names, std::string &error) {
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) {
    error = "cannot list the folder: " + std::string(std::strerror(errno));
    return false;
  }
  errno = 0;
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  int code = errno;
  closedir(dir);
  if (code != 0) {
    error = "cannot list the folder: " + std::string(std::strerror(code));
    return false;
  }
  return true;
}
#endif

struct Walk {
  std::vector<SourceEntry> &entries;
  std::vector<std::string> &offenders;
  std::vector<FolderKey> ancestors;

  void Offend(const std::string &name, const Path &path, const std::string &why) {
    std::string line = "\"";
    line += name.empty() ? Display(path) : name;
    line += "\": ";
    offenders.push_back(line + why);
  }

  // `name` is the stored name ("" for a folder whose contents start the names).
  void Visit(const Path &path, const std::string &name) {
    NodeInfo info;
    std::string error;
    if (!Inspect(path, info, error)) {
      Offend(name, path, error);
      return;
    }
    if (info.file) {
      SourceEntry e;
      e.name = name;
      e.path = path;
      e.attributes = info.attributes;
      e.executable = info.executable;
      e.modified = info.modified;
      e.size = info.size;
      entries.push_back(e);
      return;
    }
    if (!info.folder) {
      Offend(name, path, "neither a file nor a folder (a device, pipe or socket)");
      return;
    }
    if (std::find(ancestors.begin(), ancestors.end(), info.key) != ancestors.end()) {
      Offend(name, path, "a link loop (a link inside leads back to a folder that holds it)");
      return;
    }
    if (!name.empty()) {
      SourceEntry e;
      e.name = name + "/";
      e.folder = true;
      // Windows ignores the read-only attribute of a folder, and Wine would make such a folder unwritable.
      e.attributes = info.attributes & 0x06;
      e.modified = info.modified;
      entries.push_back(e);
    }
    std::vector<Path> children;
    if (!ListFolder(path, children, error)) {
      Offend(name, path, error);
      return;
    }
    std::vector<std::pair<std::string, Path>> sorted;
    for (const Path &child : children)
      sorted.emplace_back(ToUtf8(child), child);
    std::sort(sorted.begin(), sorted.end());
    ancestors.push_back(info.key);
    for (const auto &[utf8, child] : sorted)
      Visit(JoinPath(path, child), name.empty() ? utf8 : name + "/" + utf8);
    ancestors.pop_back();
  }
};

bool IsSeparator(NativeString::value_type c) {
#ifdef _WIN32
  return c == L'/' || c == L'\\';
#else
  return c == '/';
#endif
}

std::vector<NativeString> SplitPath(const NativeString &path) {
  std::vector<NativeString> parts;
  NativeString part;
  for (auto c : path) {
    if (IsSeparator(c)) {
      if (!part.empty())
        parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty())
    parts.push_back(part);
  return parts;
}

bool IsDots(const NativeString &part) {
  return part.size() <= 2 && !part.empty() &&
         std::all_of(part.begin(), part.end(), [](auto c) { return c == '.'; });
}

} // namespace

std::vector<SourceEntry> CollectSources(const std::vector<PackInput> &inputs,
                                        std::vector<std::string> &offenders) {
  std::vector<SourceEntry> entries;
  Walk walk{entries, offenders, {}};
  for (const PackInput &input : inputs) {
    Path path = input.base.empty() ? input.path : JoinPath(input.base, input.path);
    std::vector<NativeString> parts = SplitPath(input.path);
    std::string name;
    if (input.relativeToBase) {
      // Behind -C the path as given is the name: "." parts drop out, ".." cannot be stored.
      for (const NativeString &part : parts) {
        if (part == NativeString(1, '.'))
          continue;
        if (IsDots(part))
          UsageFail(Display(input.path) + ": a path behind -C must stay inside its folder (no '..')");
        if (!name.empty())
          name += '/';
        name += ToUtf8(part);
      }
    } else if (!parts.empty() && !IsDots(parts.back())) {
      // Stored under its own name; ".", ".." and a root give their contents.
      name = ToUtf8(parts.back());
#ifdef _WIN32
      if (parts.size() == 1 && name.size() == 2 && name[1] == ':')
        name.clear();
#endif
    }
    walk.Visit(path, name);
  }
  return entries;
}

} // namespace mksfx
