// CRC-32 of ZIP archives (IEEE 802.3, reflected polynomial 0xEDB88320): the table, built once per run by
// the worker and shared with the traditional cipher, the tables and constants derived from it, and the
// running update that the output sink and the archive check feed block by block.
//
// The update has three paths, all giving the byte-wise result for every length and alignment:
// - carry-less multiplication (PCLMULQDQ), chosen once per call from CpuFeatures(), for 64 bytes and
//   more: four 128-bit lanes are folded forward over the data, then reduced through the byte table;
// - slicing by sixteen, portable: sixteen bytes per step through sixteen tables derived from the one;
// - the byte-wise table update for what is left (fewer than sixteen bytes), and for everything on
//   processors that store words other than little-endian.
#include "decompress/decompress.h"
#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#define CRC_CARRYLESS 1
#include <emmintrin.h>
#include <wmmintrin.h>
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CRC_SLICING 1
#endif

DWORD g_crcTable[256];

enum {
  CRC_SLICES = 16,
  // Below this many bytes the set-up and the final reduction of the folding cost more than they save.
  CRC_FOLD_MINIMUM = 64,
};

// g_crcSlice[j][i]: the register change of byte i followed by j zero bytes; g_crcSlice[0] is a copy of
// g_crcTable, so that one array serves the whole step.
static DWORD g_crcSlice[CRC_SLICES][256];

// Folding constants, x^n modulo the generator for the distances below, each in the high half of a 64-bit
// lane (reflected: the coefficient of x^d in bit 63 - d), in the order the folds load them.
static unsigned long long g_crcFold[4];

static unsigned long long PowerOfX(DWORD n) {
  DWORD v = 0x80000000u; // x^0, reflected
  while (n--)
    v = (v >> 1) ^ ((v & 1) ? 0xEDB88320u : 0);
  return (unsigned long long)v << 32;
}

void BuildCrcTable(void) {
  for (DWORD i = 0; i < 256; i++) {
    DWORD value = i;
    for (int bit = 0; bit < 8; bit++) {
      if (value & 1)
        value = (value >> 1) ^ 0xEDB88320u;
      else
        value >>= 1;
    }
    g_crcTable[i] = value;
  }
  for (DWORD i = 0; i < 256; i++) {
    DWORD value = g_crcTable[i];
    g_crcSlice[0][i] = value;
    for (int j = 1; j < CRC_SLICES; j++) {
      value = (value >> 8) ^ g_crcTable[value & 0xFF];
      g_crcSlice[j][i] = value;
    }
  }
  // A carry-less product of two reflected 64-bit lanes comes out one place too low, that is multiplied
  // by x: the constants for moving a lane's high half (x^64 and up) and its low half forward by D bits
  // are x^(D + 63) and x^(D - 1). D is 512 in the main loop (four lanes) and 128 to merge lanes.
  g_crcFold[0] = PowerOfX(512 + 63);
  g_crcFold[1] = PowerOfX(512 - 1);
  g_crcFold[2] = PowerOfX(128 + 63);
  g_crcFold[3] = PowerOfX(128 - 1);
}

// The inverted register through bytes one at a time.
static DWORD CrcBytes(DWORD r, const BYTE *data, DWORD length) {
  for (DWORD i = 0; i < length; i++)
    r = (r >> 8) ^ g_crcTable[(r ^ data[i]) & 0xFF];
  return r;
}

#ifdef CRC_SLICING
static inline DWORD LoadWord(const BYTE *p) {
  DWORD w;
  memcpy(&w, p, 4);
  return w;
}

// Sixteen bytes per step: the register is XORed into the first four, and each byte's contribution is
// looked up in the table for the number of bytes that follow it.
static DWORD CrcSliced(DWORD r, const BYTE *data, DWORD length) {
  while (length >= CRC_SLICES) {
    DWORD a = LoadWord(data) ^ r, b = LoadWord(data + 4), c = LoadWord(data + 8), d = LoadWord(data + 12);
    r = g_crcSlice[15][a & 0xFF] ^ g_crcSlice[14][(a >> 8) & 0xFF] ^ g_crcSlice[13][(a >> 16) & 0xFF] ^
        g_crcSlice[12][a >> 24] ^ g_crcSlice[11][b & 0xFF] ^ g_crcSlice[10][(b >> 8) & 0xFF] ^
        g_crcSlice[9][(b >> 16) & 0xFF] ^ g_crcSlice[8][b >> 24] ^ g_crcSlice[7][c & 0xFF] ^
        g_crcSlice[6][(c >> 8) & 0xFF] ^ g_crcSlice[5][(c >> 16) & 0xFF] ^ g_crcSlice[4][c >> 24] ^
        g_crcSlice[3][d & 0xFF] ^ g_crcSlice[2][(d >> 8) & 0xFF] ^ g_crcSlice[1][(d >> 16) & 0xFF] ^
        g_crcSlice[0][d >> 24];
    data += CRC_SLICES;
    length -= CRC_SLICES;
  }
  return CrcBytes(r, data, length);
}
#else
static DWORD CrcSliced(DWORD r, const BYTE *data, DWORD length) { return CrcBytes(r, data, length); }
#endif

#ifdef CRC_CARRYLESS
#define CRC_TARGET __attribute__((target("pclmul,sse2")))

// A lane moved forward by the distance whose constants k holds, added to the lane found there. The
// lane's first eight bytes are its high half (the terms of x^64 and up).
static inline CRC_TARGET __attribute__((always_inline)) __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  __m128i high = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i low = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Runs when the processor has PCLMULQDQ and at least CRC_FOLD_MINIMUM bytes remain. A lane holds sixteen
// bytes as a polynomial congruent, modulo the generator, to everything it has absorbed; the register
// enters as an XOR into the first four bytes. The loop takes 64 bytes per step into four independent
// lanes; the lanes are then merged, whole 16-byte blocks folded in one by one, and the last lane
// reduced by running its sixteen bytes through the table from a zero register. The rest (fewer than 16
// bytes) goes the portable way.
static CRC_TARGET CPU_VECTOR_ENTRY DWORD CrcFolded(DWORD r, const BYTE *data, DWORD length) {
  const __m128i *p = (const __m128i *)data;
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128((int)r));
  __m128i x1 = _mm_loadu_si128(p + 1);
  __m128i x2 = _mm_loadu_si128(p + 2);
  __m128i x3 = _mm_loadu_si128(p + 3);
  p += 4;
  length -= 64;
  const __m128i k512 = _mm_loadu_si128((const __m128i *)&g_crcFold[0]);
  const __m128i k128 = _mm_loadu_si128((const __m128i *)&g_crcFold[2]);
  while (length >= 64) {
    x0 = Fold(x0, k512, _mm_loadu_si128(p));
    x1 = Fold(x1, k512, _mm_loadu_si128(p + 1));
    x2 = Fold(x2, k512, _mm_loadu_si128(p + 2));
    x3 = Fold(x3, k512, _mm_loadu_si128(p + 3));
    p += 4;
    length -= 64;
  }
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  while (length >= 16) {
    x = Fold(x, k128, _mm_loadu_si128(p));
    p++;
    length -= 16;
  }
  BYTE last[16];
  _mm_storeu_si128((__m128i *)last, x);
  r = CrcBytes(0, last, 16);
  return CrcSliced(r, (const BYTE *)p, length);
}
#endif

// Takes and returns the finished CRC (inverted register), so that calls chain from 0 block by block.
DWORD UpdateCrc32(DWORD crc, const BYTE *data, DWORD length) {
  DWORD r = ~crc;
#ifdef CRC_CARRYLESS
  if (length >= CRC_FOLD_MINIMUM && (CpuFeatures() & CPU_PCLMULQDQ))
    return ~CrcFolded(r, data, length);
#endif
  return ~CrcSliced(r, data, length);
}
