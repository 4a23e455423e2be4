// Shared by the fuzz targets: the input as a file in memory (a memfd, so that the stdio stream and the
// mapped window both read it without a disk), a sandbox folder under /dev/shm for what a target writes,
// the platform layer's write guard on it, and the options a target takes from the input's first bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

struct MemoryFile {
  int fd = -1;
  std::string linuxPath;    // /proc/self/fd/N: opens the same memory again
  std::wstring windowsPath; // the same for code that opens by Windows path
};

// A new empty file in memory; aborts when the system has none to give.
MemoryFile MakeMemoryFile(const char *name);
// Makes the file's contents from `at` on these bytes, and its size at + size. Bytes in front of `at` stay
// as they were (zero unless something was written there).
void Fill(const MemoryFile &file, const uint8_t *data, size_t size, size_t at = 0);
// A folder of this process below /dev/shm (or /tmp), removed at exit.
const std::string &SandboxRoot();
// Empties a folder (created when missing).
void ClearFolder(const std::string &folder);
// Reads the fuzzer's option bytes from the front of the input; missing ones read as 0.
struct Options {
  const uint8_t *data;
  size_t size;
  Options(const uint8_t *&input, size_t &inputSize, size_t count);
  uint8_t bytes[8] = {0};
};

} // namespace fuzz
