// Shared by the fuzz targets: the input as a file in memory for the targets that read one stream (a memfd,
// which stdio reads without a disk), the sandbox folder in the platform layer's memory for the targets that
// run the stub's file code, and the options a target takes from the input's first bytes.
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
// The folder where a target's files live: a folder of the layer's memory (HostKeepFilesInMemory), set up
// on the first call. Nothing below it reaches the disk.
const std::string &SandboxRoot();
// Empties a folder below the sandbox (created when missing). A target empties its folders again after
// each input, so that what an input allocates is freed within it (libFuzzer runs a leak check on any
// input that leaves more allocations than it found).
void ClearFolder(const std::string &folder);
// Reads the fuzzer's option bytes from the front of the input; missing ones read as 0.
struct Options {
  const uint8_t *data;
  size_t size;
  Options(const uint8_t *&input, size_t &inputSize, size_t count);
  uint8_t bytes[8] = {0};
};

} // namespace fuzz
