// What a HANDLE is in the Linux platform layer: a pointer to one of these records. Shared by the layer's
// files (files.cpp, mapping.cpp, kernel.cpp); not visible to the stub's code.
#pragma once

#include <string>

#include "platform/host/win32_api.h"

enum class HostHandleKind { File, Find, Mapping, Thread, Process };

struct HostHandle {
  HostHandleKind kind;
  int fd = -1;      // File: the open descriptor; Mapping: a descriptor of its own (dup of the file's)
  DWORD access = 0; // File: GENERIC_READ / GENERIC_WRITE
  unsigned long long size = 0; // Mapping: the size mapped
  void *extra = nullptr;       // kind-specific state (find search, thread, a memory file or its mapping)
};

// Makes a handle record of a kind; CloseHandle frees it.
HostHandle *HostNewHandle(HostHandleKind kind);
// The record behind a handle, or null when the handle is not one of ours of that kind.
HostHandle *HostHandleOf(HANDLE handle, HostHandleKind kind);
// Sets the last error from errno (the platform's code for the reason).
void HostSetLastErrorFromErrno(int error, const std::string &linuxPath = std::string());
// Lets go of a thread handle's hold on its record (a routine still running holds it too).
void HostReleaseThread(HostHandle *handle);
// Waits for a process handle's process (WAIT_OBJECT_0 once it has ended, WAIT_TIMEOUT).
DWORD HostWaitForProcess(HostHandle *handle, DWORD milliseconds);
// Lets go of a process handle; a process still running is reaped once it ends.
void HostReleaseProcess(HostHandle *handle);
// A Linux path with its empty, "." and ".." components taken out lexically ("/" and "." for nothing left;
// a relative path stays relative, with the ".." it cannot take out in front).
std::string HostLexicalPath(const std::string &path);
// Whether a path so made is the folder `root` (made the same way) or lies below it; never for an empty root.
bool HostPathIsBelow(const std::string &normal, const std::string &root);
