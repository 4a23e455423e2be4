// Run-time detection of the x86 instruction-set extensions behind the fast
// paths. Only extensions whose state the operating system saves with the plain
// SSE state (FXSAVE) are reported, so no XGETBV test is needed; on processors
// other than x86 nothing is reported and the portable code runs.
#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

DWORD g_cpuFeatureMask = 0xFFFFFFFFu;

static DWORD g_cpuDetected;
static int g_cpuAsked;

static DWORD AskProcessor(void) {
  DWORD found = 0;
#if defined(__i386__) || defined(__x86_64__)
  unsigned int a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return 0;
  if (d & (1u << 26))
    found |= CPU_SSE2;
  if (c & (1u << 9))
    found |= CPU_SSSE3;
  if (c & (1u << 19))
    found |= CPU_SSE41;
  if (c & (1u << 1))
    found |= CPU_PCLMULQDQ;
  if (c & (1u << 25))
    found |= CPU_AESNI;
  if (__get_cpuid_max(0, 0) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    if (b & (1u << 29))
      found |= CPU_SHA;
  }
  // Every extension above works on XMM registers: without SSE2 none of them is
  // used.
  if (!(found & CPU_SSE2))
    found = 0;
#endif
  return found;
}

DWORD CpuFeatures(void) {
  // Both threads may ask first; they store the same value. A thread that sees
  // the flag before the value takes the portable paths for that call, which
  // give the same results.
  if (!g_cpuAsked) {
    g_cpuDetected = AskProcessor();
    g_cpuAsked = 1;
  }
  return g_cpuDetected & g_cpuFeatureMask;
}
