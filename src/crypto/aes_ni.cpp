// AES encryption with the processor's AES instructions: SubWord for the key expansion, single blocks,
// and counter mode over whole blocks with several blocks in flight. Chosen at run time (crypto_ni.h);
// aes.cpp holds the table-driven code that gives the same results everywhere else. The schedule keeps
// its round keys as big-endian words (the table-driven layout); they are turned into byte order once per
// call.
#include "crypto/crypto_ni.h"

#if CRYPTO_NI_BUILT
#include <immintrin.h>

#define AES_NI_TARGET CPU_VECTOR_ENTRY __attribute__((target("aes,sse4.1")))
#define AES_NI_INLINE inline __attribute__((always_inline, target("aes,sse4.1")))

// Blocks encrypted side by side in counter mode: each round instruction waits for the one before it on
// the same block, so independent blocks fill the wait. The 32-bit build has eight vector registers and
// runs four, the 64-bit build sixteen and runs eight. Written out lane by lane (not as a loop over an
// array) so that the blocks stay in registers at every optimisation level.
#if defined(__x86_64__)
#define AES_NI_LANES 8
#define AES_NI_EACH_LANE(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7)
#else
#define AES_NI_LANES 4
#define AES_NI_EACH_LANE(M) M(0) M(1) M(2) M(3)
#endif

AES_NI_TARGET DWORD AesNiSubWord(DWORD w) {
  // aeskeygenassist puts SubWord of its second lane into its first; the byte order does not matter to a
  // byte-wise substitution.
  return (DWORD)_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, (int)w, 0), 0));
}

// The schedule's round keys in byte order, rounds + 1 of them.
static AES_NI_INLINE void LoadRoundKeys(const AesKeySchedule *schedule, __m128i *keys) {
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  for (DWORD r = 0; r <= schedule->roundCount; r++)
    keys[r] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(schedule->roundKeys + 4 * r)), swap);
}

static AES_NI_INLINE __m128i EncryptOne(__m128i block, const __m128i *keys, DWORD rounds) {
  block = _mm_xor_si128(block, keys[0]);
  for (DWORD r = 1; r < rounds; r++)
    block = _mm_aesenc_si128(block, keys[r]);
  return _mm_aesenclast_si128(block, keys[rounds]);
}

AES_NI_TARGET void AesNiEncryptBlock(const BYTE *input, BYTE *output, const AesKeySchedule *schedule) {
  __m128i keys[15];
  LoadRoundKeys(schedule, keys);
  __m128i block = EncryptOne(_mm_loadu_si128((const __m128i *)input), keys, schedule->roundCount);
  _mm_storeu_si128((__m128i *)output, block);
}

// One lane of the counter-mode loop: start (next counter, first round key), one round, finish (last
// round, XOR into the data).
#define AES_NI_START(l)                                                                                      \
  ctr = _mm_add_epi64(ctr, one);                                                                             \
  __m128i x##l = _mm_xor_si128(ctr, keys[0]);
#define AES_NI_ROUND(l) x##l = _mm_aesenc_si128(x##l, k);
#define AES_NI_FINISH(l)                                                                                     \
  x##l = _mm_aesenclast_si128(x##l, keys[rounds]);                                                           \
  _mm_storeu_si128((__m128i *)(data + 16 * l),                                                               \
                   _mm_xor_si128(_mm_loadu_si128((const __m128i *)(data + 16 * l)), x##l));                  \
  last = x##l;

AES_NI_TARGET void AesNiCtrXorBlocks(BYTE *data, DWORD blocks, const AesKeySchedule *schedule, BYTE *counter,
                                     BYTE *keystream) {
  if (!blocks)
    return;
  __m128i keys[15];
  LoadRoundKeys(schedule, keys);
  const DWORD rounds = schedule->roundCount;
  // The counter block as it lies in memory is the little-endian 64-bit counter in the low lane and
  // bytes 8 to 15 in the high one: a 64-bit add increments it exactly as the format wraps it.
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i ctr = _mm_loadu_si128((const __m128i *)counter);
  __m128i last = _mm_setzero_si128();
  // Fast path: AES_NI_LANES blocks at a time, their rounds interleaved. The rest, fewer than that, one
  // block at a time below.
  while (blocks >= AES_NI_LANES) {
    AES_NI_EACH_LANE(AES_NI_START)
    for (DWORD r = 1; r < rounds; r++) {
      const __m128i k = keys[r];
      AES_NI_EACH_LANE(AES_NI_ROUND)
    }
    AES_NI_EACH_LANE(AES_NI_FINISH)
    data += 16 * AES_NI_LANES;
    blocks -= AES_NI_LANES;
  }
  for (; blocks; blocks--, data += 16) {
    ctr = _mm_add_epi64(ctr, one);
    last = EncryptOne(ctr, keys, rounds);
    __m128i *p = (__m128i *)data;
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), last));
  }
  _mm_storeu_si128((__m128i *)counter, ctr);
  _mm_storeu_si128((__m128i *)keystream, last);
}
#endif
