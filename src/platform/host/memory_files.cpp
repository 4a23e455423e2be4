// Linux platform layer: the memory folder (HostKeepFilesInMemory). Every file and folder at or below one
// Linux folder is a node of a tree in this process's memory instead of an entry on disk, with the same
// rules as the layer's disk files (files.cpp): names are compared with their case, attributes are the
// folder bit, the read-only bit and the kept hidden and system bits, times are kept to 100 ns, a
// read-only file cannot be opened for writing or deleted, a folder must be empty to be removed. Paths are
// taken apart lexically ("." and ".." as the platform's own path rules take them). One lock guards the
// tree and every open file; a node lives while a name, a handle, a stream or a mapping holds it.
//
// Open files are File handles with fd -1 and their MemoryOpenFile in `extra`. The runtime's descriptors
// for them are numbers from MEMORY_DESCRIPTOR_BASE on, far above any the kernel hands out, and their
// streams are stdio cookie streams.
#include "platform/host/memory_files.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/host/desktop.h"

namespace {

const int MEMORY_DESCRIPTOR_BASE = 0x40000000;
const DWORD KEPT_DOS_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

struct MemoryNode {
  bool folder = false;
  bool readOnly = false;
  DWORD kept = 0; // hidden and system bits
  FILETIME creation{}, access{}, write{};
  std::string bytes;                                                        // a file's contents
  std::map<std::string, std::shared_ptr<MemoryNode>, std::less<>> children; // a folder's entries
};
using NodePtr = std::shared_ptr<MemoryNode>;

struct MemoryOpenFile {
  NodePtr node;
  DWORD access = 0;
  unsigned long long position = 0; // the stream's position (the layer has no file pointer otherwise)
  int descriptor = -1;             // the runtime descriptor made for it, if any
  FILE *stream = nullptr;          // the stream over it, if any
};

std::mutex g_mutex;
std::string g_root; // normalised; empty: no memory folder
NodePtr g_rootNode;
int g_nextDescriptor = MEMORY_DESCRIPTOR_BASE;
std::map<int, HostHandle *> g_descriptors;
std::map<FILE *, int> g_streamDescriptors;
std::set<const void *> g_views; // the blocks handed out as views

FILETIME Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long long t = 116444736000000000LL + (long long)ts.tv_sec * 10000000LL + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)t;
  ft.dwHighDateTime = (DWORD)((unsigned long long)t >> 32);
  return ft;
}

NodePtr NewNode(bool folder) {
  NodePtr node = std::make_shared<MemoryNode>();
  node->folder = folder;
  node->creation = node->access = node->write = Now();
  return node;
}

// The absolute form of a Linux path with its empty, "." and ".." components taken out, and one separator
// at its end when it ended with one (it then names a folder only).
std::string Normalise(const std::string &path) {
  std::string normal;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    normal = HostLexicalPath(std::string(getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + path);
  } else {
    normal = HostLexicalPath(path);
  }
  if (normal.size() > 1 && path.size() > 1 && path.back() == '/')
    normal += '/';
  return normal;
}

// Where a path lies in the tree: its node (null when there is none), the folder that holds it (null when
// a component on the way is missing or a file, or for the memory folder itself) and its last name. A path
// that ends with a separator names a folder: for a file it names nothing, on a way that does not lead on
// (as the disk says for "file/").
struct Place {
  NodePtr node;
  MemoryNode *parent = nullptr;
  std::string_view name;
  bool trailing = false;
};

Place Locate(const std::string &path) {
  Place place;
  place.trailing = path.size() > 1 && path.back() == '/';
  std::string_view normal(path.data(), path.size() - (place.trailing ? 1 : 0));
  if (normal.size() <= g_root.size()) {
    place.node = g_rootNode;
    return place;
  }
  MemoryNode *folder = g_rootNode.get();
  size_t i = g_root.size() == 1 ? 1 : g_root.size() + 1;
  for (;;) {
    size_t j = normal.find('/', i);
    std::string_view component(normal.data() + i, (j == std::string::npos ? normal.size() : j) - i);
    if (j == std::string::npos) {
      place.parent = folder;
      place.name = component;
      auto it = folder->children.find(component);
      if (it != folder->children.end())
        place.node = it->second;
      if (place.trailing && place.node && !place.node->folder) {
        place.node = nullptr;
        place.parent = nullptr;
      }
      return place;
    }
    auto it = folder->children.find(component);
    if (it == folder->children.end() || !it->second->folder)
      return place;
    folder = it->second.get();
    i = j + 1;
  }
}

// Sets the platform's error for a path that names nothing: the file or, when the way to it is missing,
// the path.
void SetMissing(const Place &place) {
  SetLastError(place.parent ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

DWORD AttributesOf(const MemoryNode &node) {
  DWORD attributes = node.folder     ? FILE_ATTRIBUTE_DIRECTORY
                     : node.readOnly ? (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)
                                     : FILE_ATTRIBUTE_ARCHIVE;
  return attributes | node.kept;
}

MemoryOpenFile *OpenOf(const HostHandle *h) { return static_cast<MemoryOpenFile *>(h->extra); }

// Drops the runtime's records of a memory file's descriptor and stream; called with the lock held.
void ForgetDescriptor(MemoryOpenFile *open) {
  if (open->descriptor >= 0)
    g_descriptors.erase(open->descriptor);
  if (open->stream)
    g_streamDescriptors.erase(open->stream);
  open->descriptor = -1;
  open->stream = nullptr;
}

// ---- the stdio cookie stream over an open memory file

ssize_t StreamRead(void *cookie, char *buffer, size_t size) {
  HostHandle *h = static_cast<HostHandle *>(cookie);
  MemoryOpenFile *open = OpenOf(h);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!(open->access & GENERIC_READ)) {
    errno = EBADF;
    return -1;
  }
  const std::string &bytes = open->node->bytes;
  if (open->position >= bytes.size())
    return 0;
  size_t n = bytes.size() - (size_t)open->position;
  if (n > size)
    n = size;
  memcpy(buffer, bytes.data() + open->position, n);
  open->position += n;
  return (ssize_t)n;
}

ssize_t StreamWrite(void *cookie, const char *buffer, size_t size) {
  HostHandle *h = static_cast<HostHandle *>(cookie);
  MemoryOpenFile *open = OpenOf(h);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!(open->access & GENERIC_WRITE)) {
    errno = EBADF;
    return 0; // a cookie stream's write reports failure by writing nothing
  }
  std::string &bytes = open->node->bytes;
  if (open->position == bytes.size()) {
    bytes.append(buffer, size); // the usual case: one copy, no zeros written first
  } else {
    if (open->position + size > bytes.size())
      bytes.resize((size_t)(open->position + size)); // a gap behind the end reads as zeros
    memcpy(&bytes[(size_t)open->position], buffer, size);
  }
  open->position += size;
  open->node->write = Now();
  return (ssize_t)size;
}

int StreamSeek(void *cookie, off64_t *offset, int whence) {
  HostHandle *h = static_cast<HostHandle *>(cookie);
  MemoryOpenFile *open = OpenOf(h);
  std::lock_guard<std::mutex> lock(g_mutex);
  long long base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? (long long)open->position
                                        : (long long)open->node->bytes.size();
  long long to = base + (long long)*offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  open->position = (unsigned long long)to;
  *offset = (off64_t)to;
  return 0;
}

int StreamClose(void *cookie) {
  HostHandle *h = static_cast<HostHandle *>(cookie);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ForgetDescriptor(OpenOf(h));
  }
  delete OpenOf(h);
  delete h;
  return 0;
}

} // namespace

// ---- the memory folder itself

void HostKeepFilesInMemory(const std::string &linuxFolder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = linuxFolder.empty() ? std::string() : Normalise(linuxFolder);
  g_rootNode = g_root.empty() ? nullptr : NewNode(true);
}

bool MemoryOwns(const std::string &linuxPath, std::string *normal) {
  if (g_root.empty())
    return false;
  std::string local;
  std::string &n = normal ? *normal : local;
  n = Normalise(linuxPath);
  return HostPathIsBelow(n, g_root);
}

// ---- calls by path

HANDLE MemoryCreateFile(const std::string &normal, DWORD access, DWORD disposition,
                        DWORD flagsAndAttributes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  NodePtr node = place.node;
  if (node && node->folder) {
    // A folder opens only with backup semantics, and then only to read or set its times.
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  } else if (node) {
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (node->readOnly && ((access & GENERIC_WRITE) || truncates)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (truncates) {
      node->bytes.clear();
      node->write = Now();
    }
  } else {
    if (!place.parent) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if (place.trailing) { // a name for a folder cannot be made a file
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    node = NewNode(false);
    place.parent->children.emplace(std::string(place.name), node);
  }
  MemoryOpenFile *open = new MemoryOpenFile;
  open->node = node;
  open->access = access;
  HostHandle *h = HostNewHandle(HostHandleKind::File);
  h->access = access;
  h->extra = open;
  SetLastError(ERROR_SUCCESS);
  return h;
}

DWORD MemoryGetAttributes(const std::string &normal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node) {
    SetMissing(place);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(*place.node);
}

BOOL MemorySetAttributes(const std::string &normal, DWORD attributes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node) {
    SetMissing(place);
    return FALSE;
  }
  place.node->kept = attributes & KEPT_DOS_ATTRIBUTES;
  if (!place.node->folder)
    place.node->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return TRUE;
}

BOOL MemoryCreateFolder(const std::string &normal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (place.node) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (!place.parent) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  place.parent->children.emplace(std::string(place.name), NewNode(true));
  return TRUE;
}

BOOL MemoryRemoveFolder(const std::string &normal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node) {
    SetMissing(place);
    return FALSE;
  }
  if (!place.node->folder) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (!place.node->children.empty()) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return FALSE;
  }
  if (!place.parent) { // the memory folder itself stays
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  place.parent->children.erase(place.parent->children.find(place.name));
  return TRUE;
}

BOOL MemoryDeleteFile(const std::string &normal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node) {
    SetMissing(place);
    return FALSE;
  }
  // The platform refuses to delete folders and read-only files.
  if (place.node->folder || place.node->readOnly || !place.parent) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  place.parent->children.erase(place.parent->children.find(place.name));
  return TRUE;
}

bool MemoryListFolder(const std::string &normal, std::vector<MemoryListing> *entries) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node || !place.node->folder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  auto add = [entries](const std::wstring &name, const MemoryNode &node) {
    MemoryListing listing;
    listing.name = name;
    listing.attributes = AttributesOf(node);
    listing.creation = node.creation;
    listing.access = node.access;
    listing.write = node.write;
    listing.size = node.folder ? 0 : node.bytes.size();
    entries->push_back(listing);
  };
  add(L".", *place.node);
  add(L"..", place.parent ? *place.parent : *place.node);
  for (const auto &child : place.node->children)
    add(HostWiden(child.first), *child.second);
  return true;
}

bool MemoryReadFront(const std::string &normal, void *buffer, size_t size, size_t *got) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  if (!place.node || place.node->folder)
    return false;
  size_t n = place.node->bytes.size() < size ? place.node->bytes.size() : size;
  memcpy(buffer, place.node->bytes.data(), n);
  *got = n;
  return true;
}

int MemoryKindOf(const std::string &normal) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Place place = Locate(normal);
  return !place.node ? 0 : place.node->folder ? 2 : 1;
}

// ---- calls by handle

bool HostIsMemoryHandle(const HostHandle *h) {
  return h && h->kind == HostHandleKind::File && h->fd < 0 && h->extra;
}

unsigned long long MemoryFileSize(const HostHandle *h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const MemoryNode &node = *OpenOf(h)->node;
  return node.folder ? 0 : node.bytes.size();
}

bool MemoryWrite(HostHandle *h, const void *buffer, size_t size) {
  return StreamWrite(h, static_cast<const char *>(buffer), size) == (ssize_t)size;
}

void MemoryGetTimes(const HostHandle *h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const MemoryNode &node = *OpenOf(h)->node;
  if (creation)
    *creation = node.creation;
  if (access)
    *access = node.access;
  if (write)
    *write = node.write;
}

void MemorySetTimes(const HostHandle *h, const FILETIME *access, const FILETIME *write) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MemoryNode &node = *OpenOf(h)->node;
  if (access)
    node.access = *access;
  if (write)
    node.write = *write;
}

void MemoryCloseHandle(HostHandle *h) {
  MemoryOpenFile *open = OpenOf(h);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ForgetDescriptor(open);
  }
  delete open;
  h->extra = nullptr;
}

FILE *MemoryOpenStream(HostHandle *h, const char *mode) {
  cookie_io_functions_t functions = {StreamRead, StreamWrite, StreamSeek, StreamClose};
  FILE *stream = fopencookie(h, mode, functions);
  if (stream) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryOpenFile *open = OpenOf(h);
    open->stream = stream;
    if (open->descriptor >= 0)
      g_streamDescriptors[stream] = open->descriptor;
  }
  return stream;
}

// ---- the runtime's descriptors for memory files (files.cpp's _open_osfhandle and its kin)

int MemoryDescriptorOf(HostHandle *h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MemoryOpenFile *open = OpenOf(h);
  if (open->descriptor < 0) {
    open->descriptor = g_nextDescriptor;
    // After 2^30 files the numbers start again; those still open are far behind by then.
    g_nextDescriptor = g_nextDescriptor == INT_MAX ? MEMORY_DESCRIPTOR_BASE : g_nextDescriptor + 1;
    g_descriptors[open->descriptor] = h;
  }
  return open->descriptor;
}

HostHandle *MemoryHandleOfDescriptor(int fd) {
  if (fd < MEMORY_DESCRIPTOR_BASE)
    return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_descriptors.find(fd);
  return it == g_descriptors.end() ? nullptr : it->second;
}

int MemoryDescriptorOfStream(FILE *stream) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_streamDescriptors.empty())
    return -1;
  auto it = g_streamDescriptors.find(stream);
  return it == g_streamDescriptors.end() ? -1 : it->second;
}

// ---- mappings

void MemoryMapFile(HostHandle *file, HostHandle *mapping) {
  std::lock_guard<std::mutex> lock(g_mutex);
  mapping->extra = new NodePtr(OpenOf(file)->node);
}

void *MemoryMapView(HostHandle *mapping, unsigned long long offset, size_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const NodePtr &node = *static_cast<NodePtr *>(mapping->extra);
  BYTE *view = new BYTE[length ? length : 1];
  size_t have = offset < node->bytes.size() ? node->bytes.size() - (size_t)offset : 0;
  size_t copied = have < length ? have : length;
  memcpy(view, node->bytes.data() + (copied ? offset : 0), copied);
  memset(view + copied, 0, length - copied); // a file cut after the mapping was made reads as zeros
  g_views.insert(view);
  return view;
}

void MemoryUnmapView(void *view) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_views.erase(view);
  }
  delete[] static_cast<BYTE *>(view);
}

bool MemoryIsView(const void *view) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_views.count(view) != 0;
}

void MemoryCloseMapping(HostHandle *mapping) {
  delete static_cast<NodePtr *>(mapping->extra);
  mapping->extra = nullptr;
}

// ---- whole files for tools and tests

bool HostPutFile(const std::string &linuxPath, const void *data, size_t size) {
  std::string normal;
  if (MemoryOwns(linuxPath, &normal)) {
    HostHandle *h = static_cast<HostHandle *>(
        MemoryCreateFile(normal, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    if (h == INVALID_HANDLE_VALUE)
      return false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      OpenOf(h)->node->bytes.assign(static_cast<const char *>(data), size);
    }
    MemoryCloseHandle(h);
    delete h;
    return true;
  }
  FILE *out = fopen(linuxPath.c_str(), "wb");
  if (!out)
    return false;
  bool written = fwrite(data, 1, size, out) == size;
  return fclose(out) == 0 && written;
}

bool HostGetFile(const std::string &linuxPath, std::string *bytes) {
  std::string normal;
  if (MemoryOwns(linuxPath, &normal)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Place place = Locate(normal);
    if (!place.node || place.node->folder)
      return false;
    *bytes = place.node->bytes;
    return true;
  }
  FILE *in = fopen(linuxPath.c_str(), "rb");
  if (!in)
    return false;
  bytes->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes->append(buffer, n);
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

void HostEmptyFolder(const std::string &linuxPath) {
  std::string normal;
  if (MemoryOwns(linuxPath, &normal)) {
    // Made with the folders on its way when missing, as create_directories does on disk.
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryNode *folder = g_rootNode.get();
    for (size_t i = g_root.size(); i < normal.size();) {
      if (normal[i] == '/') {
        i++;
        continue;
      }
      size_t j = normal.find('/', i);
      if (j == std::string::npos)
        j = normal.size();
      std::string_view component(normal.data() + i, j - i);
      auto it = folder->children.find(component);
      if (it == folder->children.end())
        it = folder->children.emplace(std::string(component), NewNode(true)).first;
      else if (!it->second->folder)
        it->second = NewNode(true);
      folder = it->second.get();
      i = j;
    }
    folder->children.clear();
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(linuxPath, error);
  std::filesystem::create_directories(linuxPath, error);
}
