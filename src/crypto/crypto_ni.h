// The AES and SHA-1 routines built on the processor's own instructions (AES-NI; the SHA extensions),
// and the run-time choice between them and the table-driven code. Both give bit-identical results;
// the choice goes through CpuFeatures(), so clearing g_cpuFeatureMask sends every caller down the
// table-driven paths. These routines are internal to src/crypto.
#pragma once

#include "crypto/aes.h"
#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#define CRYPTO_NI_BUILT 1
#else
#define CRYPTO_NI_BUILT 0
#endif

// Non-zero when the AES instructions may be used (with SSE4.1 for the byte shuffles around them).
static inline int UseAesNi(void) {
  return CRYPTO_NI_BUILT && (CpuFeatures() & (CPU_AESNI | CPU_SSE41)) == (CPU_AESNI | CPU_SSE41);
}

// Non-zero when the SHA instructions may be used (with SSE4.1 for the byte shuffles around them).
static inline int UseShaNi(void) {
  return CRYPTO_NI_BUILT && (CpuFeatures() & (CPU_SHA | CPU_SSE41)) == (CPU_SHA | CPU_SSE41);
}

#if CRYPTO_NI_BUILT
// SubWord of the key expansion: every byte of w through the S-box, each left in its position.
DWORD AesNiSubWord(DWORD w);
// One block with a schedule that holds a key (the caller checks).
void AesNiEncryptBlock(const BYTE *input, BYTE *output, const AesKeySchedule *schedule);
// Counter mode over whole blocks: for each of the blocks, the 64-bit little-endian counter in bytes 0
// to 7 of counter is incremented (bytes 8 to 15 are left alone), encrypted, and XORed into the 16 data
// bytes. On return counter holds the last value used and keystream the last encrypted counter block.
void AesNiCtrXorBlocks(BYTE *data, DWORD blocks, const AesKeySchedule *schedule, BYTE *counter,
                       BYTE *keystream);

// Compresses blocks consecutive 64-byte blocks into the five-word hash state.
void Sha1NiCompressBlocks(DWORD *state, const BYTE *data, DWORD blocks);
// The iterations of PBKDF2-HMAC-SHA1 for count independent output blocks at once. innerState and
// outerState are the hash states after the key's inner and outer pad blocks. blocks holds count
// 20-byte values: on entry U1 of each output block, on return T, the XOR of U1 and the iterations
// further values U2 .. U(iterations + 1).
void Sha1NiPbkdf2Iterate(const DWORD *innerState, const DWORD *outerState, BYTE *blocks, DWORD count,
                         DWORD iterations);
#endif
