// The fuzz targets' shared support (fuzz_support.h) and the fuzz build's switch.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/desktop.h"

namespace fuzz {

MemoryFile MakeMemoryFile(const char *name) {
  MemoryFile file;
  file.fd = memfd_create(name, MFD_CLOEXEC);
  if (file.fd < 0) {
    perror("memfd_create");
    abort();
  }
  file.linuxPath = "/proc/self/fd/" + std::to_string(file.fd);
  file.windowsPath = HostFromLinuxPath(file.linuxPath);
  return file;
}

void Fill(const MemoryFile &file, const uint8_t *data, size_t size, size_t at) {
  if (ftruncate(file.fd, (off_t)(at + size)) != 0)
    abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(file.fd, data + done, size - done, (off_t)(at + done));
    if (n <= 0)
      abort();
    done += (size_t)n;
  }
}

const std::string &SandboxRoot() {
  // Not a folder on disk: the layer keeps it in memory from the first call on.
  static const std::string root = [] {
    std::string folder = "/sfx-fuzz";
    HostKeepFilesInMemory(folder);
    return folder;
  }();
  return root;
}

void ClearFolder(const std::string &folder) { HostEmptyFolder(folder); }

Options::Options(const uint8_t *&input, size_t &inputSize, size_t count) {
  for (size_t i = 0; i < count && i < sizeof bytes; i++)
    bytes[i] = i < inputSize ? input[i] : 0;
  size_t used = count < inputSize ? count : inputSize;
  input += used;
  inputSize -= used;
  data = input;
  size = inputSize;
}

} // namespace fuzz

// The sanitizers' defaults for every fuzz target: short allocation stacks (the platform layer allocates a
// lot, and recording deep stacks for each allocation was a tenth of the time); a report still shows the
// full stack of the fault itself.
extern "C" const char *__asan_default_options() { return "malloc_context_size=3"; }
