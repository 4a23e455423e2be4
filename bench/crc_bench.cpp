// CRC-32 benchmark: the sink's UpdateCrc32 with the processor's carry-less multiplication allowed and
// with the portable path forced (g_cpuFeatureMask cleared), against zlib's crc32, over the same buffer
// in 64 KiB blocks (the size Inflate hands the sink). Interleaved runs, CPU time, medians.
// Usage: crc_bench [--runs N] [--megabytes M]
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "decompress/decompress.h"
#include "platform/cpu_features.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum { BLOCK = 65536 };

} // namespace

int main(int argc, char **argv) {
  int runs = 7;
  size_t megabytes = 256;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(5, atoi(argv[++i]));
    } else if (a == "--megabytes" && i + 1 < argc) {
      megabytes = (size_t)std::max(1, atoi(argv[++i]));
    } else {
      fprintf(stderr, "usage: crc_bench [--runs N] [--megabytes M]\n");
      return 2;
    }
  }
  // A buffer the size of the last-level cache or so, passed over until the volume is reached: the
  // figure is the CRC's own speed, not the memory's.
  const size_t size = 8u << 20;
  std::vector<unsigned char> data(size);
  uint32_t x = 12345;
  for (auto &c : data) {
    x = x * 1664525u + 1013904223u;
    c = (unsigned char)(x >> 24);
  }
  const size_t passes = std::max<size_t>(1, (megabytes << 20) / size);
  const double mb = passes * size / 1e6;

  BuildCrcTable();
  const DWORD allowed = g_cpuFeatureMask;
  const bool carryless = (CpuFeatures() & CPU_PCLMULQDQ) != 0;
  std::vector<double> times[3];
  uint32_t results[3] = {0, 0, 0};
  for (int run = 0; run < runs; run++) {
    for (int turn = 0; turn < 3; turn++) {
      int which = (turn + run) % 3;
      g_cpuFeatureMask = which == 1 ? 0 : allowed;
      double t0 = Now();
      uint32_t crc = 0;
      for (size_t p = 0; p < passes; p++) {
        for (size_t at = 0; at < size; at += BLOCK) {
          crc = which == 2 ? (uint32_t)crc32(crc, data.data() + at, BLOCK)
                           : UpdateCrc32(crc, data.data() + at, BLOCK);
        }
      }
      times[which].push_back(Now() - t0);
      results[which] = crc;
    }
  }
  g_cpuFeatureMask = allowed;
  if (results[0] != results[2] || results[1] != results[2]) {
    fprintf(stderr, "CRC mismatch: %08x %08x zlib %08x\n", results[0], results[1], results[2]);
    return 1;
  }
  const char *names[3] = {carryless ? "UpdateCrc32, carry-less" : "UpdateCrc32 (no PCLMULQDQ here)",
                          "UpdateCrc32, portable", "zlib crc32"};
  printf("CRC-32 over %.0f MB in 64 KiB blocks, %d interleaved runs, CPU time\n", mb, runs);
  printf("%-32s %9s %9s %9s\n", "", "median s", "min s", "MB/s");
  for (int i = 0; i < 3; i++) {
    double m = Median(times[i]);
    printf("%-32s %9.4f %9.4f %9.0f\n", names[i], m, *std::min_element(times[i].begin(), times[i].end()),
           mb / m);
  }
  double z = Median(times[2]);
  printf("ratio to zlib's crc32: carry-less %.2f, portable %.2f  (> 1: ours faster)\n", z / Median(times[0]),
         z / Median(times[1]));
  printf("carry-less: %.1f GB/s\n", mb / Median(times[0]) / 1000);
  return 0;
}
