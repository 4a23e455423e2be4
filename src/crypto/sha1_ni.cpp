// SHA-1 compression with the processor's SHA extensions (sha1rnds4, sha1nexte, sha1msg1, sha1msg2):
// whole blocks of a message, and the iterations of PBKDF2-HMAC-SHA1, whose padded 20-byte messages
// never leave the registers. Chosen at run time (crypto_ni.h); sha1.cpp holds the table-free portable
// compression that gives the same results everywhere else.
#include "crypto/crypto_ni.h"

#if CRYPTO_NI_BUILT
#include <immintrin.h>

#define SHA_NI_TARGET CPU_VECTOR_ENTRY __attribute__((target("sha,sse4.1")))
#define SHA_NI_INLINE inline __attribute__((always_inline, target("sha,sse4.1")))

// The registers hold the hash state as ABCD with A in the top lane and E in the top lane of its own
// register (the other lanes zero); message words W0..W3 likewise top-first. A byte reversal of 16 bytes
// turns four big-endian words in memory into that order.
static SHA_NI_INLINE __m128i ByteReversal(void) {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

static SHA_NI_INLINE void LoadState(const DWORD *state, __m128i *abcd, __m128i *e) {
  *abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B);
  *e = _mm_set_epi32((int)state[4], 0, 0, 0);
}

// Four rounds with function/constant f over the words in w: e (E of the state, then rotl30 of the A
// four rounds back, added to the first word) comes from the ABCD value before the previous four rounds.
#define SHA1NI_ROUNDS(f, w)                                                                                  \
  e = _mm_sha1nexte_epu32(previous, w);                                                                      \
  previous = abcd;                                                                                           \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f)

// Rounds 4j..4j+3 of a block for 4 <= j <= 16, with the message schedule run three groups ahead: cur
// holds W[4j..4j+3]; the group's words start W[4j+12..] (sha1msg1 of the previous group's words with
// cur), advance W[4j+8..] (XOR of cur, its W[t-8] term) and finish W[4j+4..] (sha1msg2, the W[t-3] term
// and the rotation).
#define SHA1NI_GROUP(f, cur, finish, advance, start)                                                         \
  SHA1NI_ROUNDS(f, cur);                                                                                     \
  start = _mm_sha1msg1_epu32(start, cur);                                                                    \
  advance = _mm_xor_si128(advance, cur);                                                                     \
  finish = _mm_sha1msg2_epu32(finish, cur)

// The eighty rounds over one block's words m0..m3 (W0..W15, top-first), from and back into abcd and e.
static SHA_NI_INLINE void Sha1NiRounds(__m128i *abcdIo, __m128i *eIo, __m128i m0, __m128i m1, __m128i m2,
                                       __m128i m3) {
  const __m128i abcdStart = *abcdIo, eStart = *eIo;
  __m128i abcd = abcdStart, previous = abcdStart;
  __m128i e = _mm_add_epi32(eStart, m0);
  abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
  SHA1NI_ROUNDS(0, m1);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  SHA1NI_ROUNDS(0, m2);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  SHA1NI_ROUNDS(0, m3);
  m2 = _mm_sha1msg1_epu32(m2, m3);
  m1 = _mm_xor_si128(m1, m3);
  m0 = _mm_sha1msg2_epu32(m0, m3);
  SHA1NI_GROUP(0, m0, m1, m2, m3); // rounds 16-19
  SHA1NI_GROUP(1, m1, m2, m3, m0);
  SHA1NI_GROUP(1, m2, m3, m0, m1);
  SHA1NI_GROUP(1, m3, m0, m1, m2);
  SHA1NI_GROUP(1, m0, m1, m2, m3);
  SHA1NI_GROUP(1, m1, m2, m3, m0); // rounds 36-39
  SHA1NI_GROUP(2, m2, m3, m0, m1);
  SHA1NI_GROUP(2, m3, m0, m1, m2);
  SHA1NI_GROUP(2, m0, m1, m2, m3);
  SHA1NI_GROUP(2, m1, m2, m3, m0);
  SHA1NI_GROUP(2, m2, m3, m0, m1); // rounds 56-59
  SHA1NI_GROUP(3, m3, m0, m1, m2);
  SHA1NI_GROUP(3, m0, m1, m2, m3); // rounds 64-67: the last words to start, W76..W79
  SHA1NI_ROUNDS(3, m1);
  m3 = _mm_xor_si128(m3, m1);
  m2 = _mm_sha1msg2_epu32(m2, m1);
  SHA1NI_ROUNDS(3, m2);
  m3 = _mm_sha1msg2_epu32(m3, m2);
  SHA1NI_ROUNDS(3, m3);
  // E after round 79 is rotl30 of the A that entered the last four rounds.
  *eIo = _mm_sha1nexte_epu32(previous, eStart);
  *abcdIo = _mm_add_epi32(abcd, abcdStart);
}

SHA_NI_TARGET void Sha1NiCompressBlocks(DWORD *state, const BYTE *data, DWORD blocks) {
  const __m128i reverse = ByteReversal();
  __m128i abcd, e;
  LoadState(state, &abcd, &e);
  for (; blocks; blocks--, data += 64) {
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)data), reverse);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16)), reverse);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 32)), reverse);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 48)), reverse);
    Sha1NiRounds(&abcd, &e, m0, m1, m2, m3);
  }
  _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = (DWORD)_mm_extract_epi32(e, 3);
}

// The output blocks run side by side: each iteration is a chain of two dependent compressions whose
// rounds wait on one another, and the chains of different blocks fill each other's waits.
const DWORD PBKDF2_NI_LANES = 4;

SHA_NI_TARGET void Sha1NiPbkdf2Iterate(const DWORD *innerState, const DWORD *outerState, BYTE *blocks,
                                       DWORD count, DWORD iterations) {
  const __m128i reverse = ByteReversal();
  // A 20-byte message behind a 64-byte pad block: W5 is the 0x80 end marker, W15 the length in bits,
  // (64 + 20) * 8 = 672; everything else but W0..W4 is zero.
  const __m128i marker = _mm_set_epi32(0, (int)0x80000000u, 0, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i length = _mm_set_epi32(0, 0, 0, 672);
  __m128i innerAbcd, innerE, outerAbcd, outerE;
  LoadState(innerState, &innerAbcd, &innerE);
  LoadState(outerState, &outerAbcd, &outerE);
  for (; count; count -= count < PBKDF2_NI_LANES ? count : PBKDF2_NI_LANES) {
    const DWORD lanes = count < PBKDF2_NI_LANES ? count : PBKDF2_NI_LANES;
    __m128i uAbcd[PBKDF2_NI_LANES], uE[PBKDF2_NI_LANES], tAbcd[PBKDF2_NI_LANES], tE[PBKDF2_NI_LANES];
    for (DWORD l = 0; l < lanes; l++) {
      const BYTE *u = blocks + 20 * l;
      uAbcd[l] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)u), reverse);
      DWORD w4 = ((DWORD)u[16] << 24) | ((DWORD)u[17] << 16) | ((DWORD)u[18] << 8) | u[19];
      uE[l] = _mm_set_epi32((int)w4, 0, 0, 0);
      tAbcd[l] = uAbcd[l];
      tE[l] = uE[l];
    }
    for (DWORD n = 0; n < iterations; n++) {
      for (DWORD l = 0; l < lanes; l++) {
        // The digest of one compression is the message of the next: ABCD gives W0..W3, E gives W4.
        __m128i abcd = innerAbcd, e = innerE;
        Sha1NiRounds(&abcd, &e, uAbcd[l], _mm_or_si128(uE[l], marker), zero, length);
        uAbcd[l] = outerAbcd;
        uE[l] = outerE;
        Sha1NiRounds(&uAbcd[l], &uE[l], abcd, _mm_or_si128(e, marker), zero, length);
        tAbcd[l] = _mm_xor_si128(tAbcd[l], uAbcd[l]);
        tE[l] = _mm_xor_si128(tE[l], uE[l]);
      }
    }
    for (DWORD l = 0; l < lanes; l++) {
      BYTE *t = blocks + 20 * l;
      _mm_storeu_si128((__m128i *)t, _mm_shuffle_epi8(tAbcd[l], reverse));
      DWORD w4 = (DWORD)_mm_extract_epi32(tE[l], 3);
      t[16] = (BYTE)(w4 >> 24);
      t[17] = (BYTE)(w4 >> 16);
      t[18] = (BYTE)(w4 >> 8);
      t[19] = (BYTE)w4;
    }
    blocks += 20 * lanes;
  }
}
#endif
