// Files and folders kept in memory by the Linux platform layer (see HostKeepFilesInMemory in desktop.h):
// the part of the layer's file calls that serves paths below the memory folder. files.cpp and
// mapping.cpp ask MemoryOwns first and hand such paths and handles here; nothing else sees the store.
// Shared by the layer's files only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/handles.h"

// One entry of a folder listing, as a search reports it ("." and ".." first).
struct MemoryListing {
  std::wstring name;
  DWORD attributes;
  FILETIME creation, access, write;
  unsigned long long size;
};

// Whether a path (a Linux path as HostToLinuxPath makes it; a relative one is taken from the current
// folder) lies at or below the memory folder; false whenever no memory folder is set. `normal` receives
// the path made absolute with its empty, "." and ".." components taken out and with the separator it
// ended with, if any (the form every call below takes).
bool MemoryOwns(const std::string &linuxPath, std::string *normal = nullptr);

// The layer's calls for paths that MemoryOwns, by their normal form; each sets the last error as the
// platform does.
HANDLE MemoryCreateFile(const std::string &normal, DWORD access, DWORD disposition, DWORD flagsAndAttributes);
DWORD MemoryGetAttributes(const std::string &normal);
BOOL MemorySetAttributes(const std::string &normal, DWORD attributes);
BOOL MemoryCreateFolder(const std::string &normal);
BOOL MemoryRemoveFolder(const std::string &normal);
BOOL MemoryDeleteFile(const std::string &normal);
// The entries of a folder (false with ERROR_PATH_NOT_FOUND when there is no such folder).
bool MemoryListFolder(const std::string &normal, std::vector<MemoryListing> *entries);
// Reads up to `size` bytes from the front of a file; false when there is no such file.
bool MemoryReadFront(const std::string &normal, void *buffer, size_t size, size_t *got);
// 0: nothing at the path; 1: a file; 2: a folder.
int MemoryKindOf(const std::string &normal);

// Handle-based calls for a File handle whose `extra` is a memory file (HostIsMemoryHandle).
bool HostIsMemoryHandle(const HostHandle *h);
unsigned long long MemoryFileSize(const HostHandle *h);
void MemoryGetTimes(const HostHandle *h, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
void MemorySetTimes(const HostHandle *h, const FILETIME *access, const FILETIME *write);
// Writes at the handle's position (the one its stream shares); false, with errno set, for a handle not
// opened for writing.
bool MemoryWrite(HostHandle *h, const void *buffer, size_t size);
// Lets go of the handle's memory file (CloseHandle frees the record itself).
void MemoryCloseHandle(HostHandle *h);
// A stdio stream over the handle's memory file, which then owns the handle: closing the stream closes it.
FILE *MemoryOpenStream(HostHandle *h, const char *mode);

// The runtime's descriptors for memory files: the number made for a handle (the same on every call), the
// handle behind a number (null for any number that is not one of these), the number behind a stream
// (-1 for a stream that is not over a memory file).
int MemoryDescriptorOf(HostHandle *h);
HostHandle *MemoryHandleOfDescriptor(int fd);
int MemoryDescriptorOfStream(FILE *stream);

// Mappings of memory files: the mapping holds the file's contents; a view is a copy of its range, made
// when it is mapped, in a block of exactly the view's length (so that a read past the view's end is
// caught by the sanitizers instead of reading the next bytes of the file).
void MemoryMapFile(HostHandle *file, HostHandle *mapping);
void *MemoryMapView(HostHandle *mapping, unsigned long long offset, size_t length);
void MemoryUnmapView(void *view);
bool MemoryIsView(const void *view);
void MemoryCloseMapping(HostHandle *mapping);
