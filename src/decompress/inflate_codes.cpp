// Inflate's symbol loop: literals, lengths and distances of one block decoded with its lookup tables,
// and the copy of matches inside the 64 KiB window, which is flushed through the output sink each time
// it fills. This is where the time of an extraction goes: the bit buffer, the window position and the
// window live in locals, the window's byte input is inlined, and matches are copied in blocks wherever
// source and destination allow it.
#include "decompress/inflate.h"

#include "extract/extract.h"

// Copies a match chunk that neither wraps the window nor overlaps its source from behind. A source ahead
// of the destination (Deflate64 reaching more than 32768 bytes back) may still overlap it: memmove gives
// the result of the byte-by-byte forward copy there, where memcpy would not.
static INFLATE_INLINE void CopyForward(BYTE *out, const BYTE *in, DWORD n) {
  if (n >= 16) {
    memmove(out, in, n);
    return;
  }
  while (n--) {
    *out++ = *in++;
  }
}

// Copies a chunk whose source lies behind its destination and overlaps it: the bytes written repeat
// the last `distance` bytes. Blocks of eight are safe when the distance is at least eight.
static INFLATE_INLINE void CopyPattern(BYTE *out, const BYTE *in, DWORD n, DWORD distance) {
  if (distance >= 8) {
    while (n >= 8) {
      memcpy(out, in, 8);
      out += 8;
      in += 8;
      n -= 8;
    }
  }
  while (n--) {
    *out++ = *in++;
  }
}

// Copies a match that wraps the window or reaches its end, in chunks that do neither, flushing the full
// window on the way. Returns 0 when the sink failed.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int
CopyMatchAcrossTheEnd(BYTE *window, DWORD *position, DWORD from, DWORD length) {
  DWORD pos = *position;
  do {
    DWORD chunk = INFLATE_WINDOW_SIZE - (from > pos ? from : pos);
    if (chunk > length) {
      chunk = length;
    }
    if (from >= pos || pos - from >= chunk) {
      CopyForward(window + pos, window + from, chunk);
    } else {
      CopyPattern(window + pos, window + from, chunk, pos - from);
    }
    pos += chunk;
    from += chunk;
    length -= chunk;
    if (pos == INFLATE_WINDOW_SIZE) {
      if (WriteOutput(window, INFLATE_WINDOW_SIZE) == -1) {
        return 0;
      }
      pos = 0;
      g_inflateWindowFilled = 1;
    }
    from &= INFLATE_WINDOW_SIZE - 1;
  } while (length);
  *position = pos;
  return 1;
}

// ---- the fast loop ----
//
// Runs while all of these hold, tested before each turn of the loop (a run of literals, or a literal or
// two and a match):
// - the fast loop is allowed (g_inflateFastLoop) and the entry is not encrypted (its bytes must pass
//   through the cipher one by one);
// - at least FAST_INPUT_MARGIN bytes of the current view lie ahead of the input pointer, so that the bit
//   buffer is refilled with one unaligned load of a whole FastBits word, with no bounds or end-of-file
//   test: a turn refills at most five times (32-bit buffer: three bytes taken of four loaded each time)
//   or three times (64-bit: seven of eight);
// - the window position leaves room for the longest Deflate match and the sixteen bytes that a block
//   copy may write behind it, so that literals and matches need no test for the window's end.
// A longer Deflate64 match, or one whose source wraps around the window, is copied out of line by
// CopyMatchAcrossTheEnd, which flushes the full window on the way; the loop then goes on if the
// conditions still hold. Everything else (the last few hundred bytes of each window, the input near a
// view's end or the file's end, encrypted entries) takes the per-byte path in InflateCodes, one symbol
// at a time. Both paths use the same tables and make the same checks in the same order, so a stream
// decodes to the same bytes and the same result on either. The cancel state is tested once per refill
// rather than before every symbol: output leaves only through WriteOutput, which tests it again, so
// the file is the same.
//
// The bit buffer holds whole input bytes beyond the bits in use; on entry the per-byte path's buffer is
// cut back to its partial byte (the whole bytes are read again from the view) and on exit the same is
// done to the fast loop's, so the view's cursor always stands at the first byte not yet in a buffer.

LONG g_inflateFastLoop = 1;
DWORD g_inflateFastEntries;

// As wide as a register: 64 bits on 64-bit hosts, where one refill serves six literals or a whole match
// (but for the distance's extra bits behind the longest Deflate64 codes); 32 bits in the stub, where a
// 64-bit buffer would live in two of i686's seven registers and every shift would take four to six
// instructions. There one refill serves two literals, or a length, and a match refills again for its
// distance.
typedef BitWord FastBits;
enum {
  FAST_BITS = BIT_WORD_BITS,
  FAST_REFILLED = FAST_BITS - 8, // bits at least in the buffer after a refill
  FAST_INPUT_MARGIN = 32,
  FAST_OUTPUT_LIMIT = INFLATE_WINDOW_SIZE - 258 - 16,
  // Returned by InflateFast when its conditions no longer hold.
  FAST_LEFT = -2,
};

static INFLATE_INLINE FastBits LoadFastBits(const BYTE *p) {
  FastBits v;
  memcpy(&v, p, sizeof v); // little-endian: the first byte in the low bits
  return v;
}

// Fills the buffer to at least FAST_REFILLED bits. The load puts the bytes at `in` above the bits held;
// only the bytes that fit whole are counted as taken, and the part of the next byte that also landed in
// the buffer is exactly what the following refill ORs in again.
#define FAST_REFILL()                                                                                        \
  do {                                                                                                       \
    b |= LoadFastBits(in) << k;                                                                              \
    in += (FAST_BITS - 1 - k) >> 3;                                                                          \
    k |= FAST_REFILLED;                                                                                      \
  } while (0)

#define FAST_DROP(n)                                                                                         \
  do {                                                                                                       \
    b >>= (n);                                                                                               \
    k -= (n);                                                                                                \
  } while (0)

enum {
  SPARE_BEHIND_MATCH = 29, // two blocks of 16 behind a match of 3
};

enum {
  FAST_LITERAL_BITS = LITERAL_LOOKUP_BITS,
  FAST_LITERAL_MASK = (1 << FAST_LITERAL_BITS) - 1,
  FAST_DISTANCE_BITS = DISTANCE_LOOKUP_BITS,
  FAST_DISTANCE_MASK = (1 << FAST_DISTANCE_BITS) - 1,
  // Literals taken from one refill, each looked up with a whole first-level code in the buffer.
  FAST_LITERAL_RUN = (int)FAST_REFILLED / LITERAL_LOOKUP_BITS,
  // The most bits a length takes (a code of up to 15 bits and, in Deflate64, 16 extra bits), and a distance
  // found in the first level (its code and up to 14 extra bits); a longer distance code refills as it needs.
  FAST_LENGTH_MOST = MAX_CODE_BITS - 1 + 16,
  FAST_DISTANCE_MOST = FAST_DISTANCE_BITS + 14,
  // Whether a match refills between its length and its distance (the 32-bit buffer), and whether a length
  // may need more bits than a refill leaves (a Deflate64 length behind a long code, 32-bit buffer).
  FAST_REFILL_FOR_DISTANCE = (int)FAST_REFILLED < (int)FAST_LENGTH_MOST + (int)FAST_DISTANCE_MOST,
  FAST_SHORT_FOR_LENGTH = (int)FAST_REFILLED < (int)FAST_LENGTH_MOST,
};
static_assert(FAST_LITERAL_RUN >= 2, "a run takes at least two literals");
static_assert((int)FAST_REFILLED >= (int)MAX_CODE_BITS - 1 + 5 &&
                  (int)FAST_REFILLED >= (int)FAST_DISTANCE_MOST,
              "one refill covers a Deflate length, and one a first-level distance");
#define FAST_IS_LITERAL(e) (((e)&0xFF00) == (OP_LITERAL << 8))

// Takes the literal of entry e and looks up the next code.
#define FAST_LITERAL()                                                                                       \
  do {                                                                                                       \
    FAST_DROP((BYTE)e);                                                                                      \
    *out++ = (BYTE)(e >> 16);                                                                                \
    e = fl[(DWORD)b & FAST_LITERAL_MASK];                                                                    \
  } while (0)

static INFLATE_INLINE void Copy8(BYTE *out, const BYTE *in) { memcpy(out, in, 8); }
static INFLATE_INLINE void Copy16(BYTE *out, const BYTE *in) { memcpy(out, in, 16); }

// Copies a match that neither wraps nor reaches within sixteen bytes of the window's end, at either end
// (within 32 bytes for a source behind the destination with `spare`). The source lies `distance` bytes
// behind the destination, or (distance 0) at least sixteen bytes ahead of it, where forward blocks never
// read a byte they have already overwritten. With `spare` (Deflate) the copy may write up to
// SPARE_BEHIND_MATCH bytes past the match: Deflate reaches at most 32768 bytes back, so the output
// overwrites them before anything reads them. Deflate64 reaches the whole window, so its copies stop exactly
// at the match's end, or keep those bytes aside (InflateFast).
static INFLATE_INLINE void CopyMatchInside(BYTE *out, const BYTE *in, DWORD length, DWORD distance,
                                           int spare) {
  BYTE *const end = out + length;
  if (distance >= 16 || distance == 0) {
    if (spare) {
      if (distance) {
        // Most matches are 32 bytes or shorter: two blocks without a loop. The source lies at least 16
        // bytes behind, so the second block reads only bytes the first one wrote or that were there.
        Copy16(out, in);
        Copy16(out + 16, in + 16);
        if (length <= 32) {
          return;
        }
        out += 32;
        in += 32;
      }
      do {
        Copy16(out, in);
        out += 16;
        in += 16;
      } while (out < end);
      return;
    }
    while (end - out >= 16) {
      Copy16(out, in);
      out += 16;
      in += 16;
    }
  } else if (distance == 1) {
    memset(out, out[-1], length);
    return;
  } else {
    if (distance < 8) {
      // A short period: the first bytes one by one until the pattern, repeated, spans eight bytes; from
      // there on eight-byte blocks read a whole number of periods back and never overlap their
      // destination.
      static const BYTE STEP[8] = {0, 0, 8, 9, 8, 10, 12, 14};
      DWORD step = STEP[distance];
      if (step >= length) {
        while (out < end) {
          *out++ = *in++;
        }
        return;
      }
      for (DWORD i = 0; i < step; i++) {
        out[i] = in[i];
      }
      in = out;
      out += step;
    }
    if (spare) {
      do {
        Copy8(out, in);
        out += 8;
        in += 8;
      } while (out < end);
      return;
    }
    while (end - out >= 8) {
      Copy8(out, in);
      out += 8;
      in += 8;
    }
  }
  while (out < end) {
    *out++ = *in++;
  }
}

// Follows the links of a table entry to the entry of the whole code. Returns 0 for an entry that is
// neither a symbol nor a link (a code without a symbol). `below` is the first op that is no longer a
// symbol: OP_LITERAL + 1 for literal/length tables, OP_END_OF_BLOCK for distance tables.
#define FAST_RESOLVE(t, op, below, fail)                                                                     \
  while (op >= (below)) {                                                                                    \
    if (op <= OP_LINK || op > OP_LAST_LINK) {                                                                \
      fail;                                                                                                  \
    }                                                                                                        \
    op -= OP_LINK;                                                                                           \
    t = t->next + ((DWORD)b & BIT_MASK[op]);                                                                 \
    op = t->op;                                                                                              \
    FAST_DROP(t->bits);                                                                                      \
  }

static INFLATE_INLINE int InflateFastLoop(const DWORD *fl, const DWORD *fd, const CodeEntry *tl,
                                          const CodeEntry *td, DWORD ml, DWORD md, const int deflate64,
                                          BitWord *bitBuffer, DWORD *bitCount, DWORD *position) {
  DWORD k = *bitCount;
  DWORD back = k >> 3;
  const DWORD offset = g_windowViewOffset;
  if (back > offset) {
    return FAST_LEFT; // whole bytes in the buffer that lie before the current view
  }
  g_inflateFastEntries++;
  const BYTE *const view = g_windowView;
  const BYTE *const inLimit = view + g_windowViewLimit - FAST_INPUT_MARGIN;
  const BYTE *in = view + offset - back;
  k &= 7;
  FastBits b = (FastBits)(*bitBuffer & BIT_MASK[k]);
  // The output as a pointer: one register fewer than the window and a position.
  BYTE *const window = g_inflateWindow;
  BYTE *const outLimit = window + FAST_OUTPUT_LIMIT;
  BYTE *out = window + *position;
  int r = FAST_LEFT;

  while (in <= inLimit && out <= outLimit) {
    FAST_REFILL();
    DWORD e = fl[(DWORD)b & FAST_LITERAL_MASK];
    if (FAST_IS_LITERAL(e)) {
      // A literal found in the first level has a code of at most FAST_LITERAL_BITS bits: up to
      // FAST_LITERAL_RUN of them from one refill, each looked up with at least that many bits in the
      // buffer. A code that follows them and is not a literal gets a refill of its own.
      int other = 0;
#pragma GCC unroll 8
      for (int i = 1; i < FAST_LITERAL_RUN; i++) {
        FAST_LITERAL();
        if (!FAST_IS_LITERAL(e)) {
          other = 1;
          break;
        }
      }
      if (!other) {
        FAST_DROP((BYTE)e);
        *out++ = (BYTE)(e >> 16);
        continue;
      }
      FAST_REFILL();
    }
    // A code that is not a literal. From the fast table, a length or a distance comes with the bits of
    // its code and of its extra bits in one count (the low byte), so that one shift drops both.
    DWORD op = (e >> 8) & 0xFF;
    DWORD length;
    if (INFLATE_UNLIKELY(op > OP_LITERAL)) {
      // A longer code: on through the sub-tables of the whole table.
      const CodeEntry *t = tl + ((DWORD)b & ml);
      FAST_DROP(t->bits);
      FAST_RESOLVE(t, op, OP_LITERAL + 1, r = INFLATE_BAD_DATA; goto done);
      if (op == OP_LITERAL) {
        *out++ = (BYTE)t->value;
        continue;
      }
      if (op == OP_END_OF_BLOCK) {
        r = INFLATE_OK;
        break;
      }
      if (FAST_SHORT_FOR_LENGTH && INFLATE_UNLIKELY(k < op)) {
        FAST_REFILL();
      }
      length = t->value + ((DWORD)b & BIT_MASK[op]);
      FAST_DROP(op);
    } else if (INFLATE_UNLIKELY(op == OP_END_OF_BLOCK)) {
      FAST_DROP((BYTE)e);
      r = INFLATE_OK;
      break;
    } else if (FAST_SHORT_FOR_LENGTH && deflate64 && INFLATE_UNLIKELY(k < (BYTE)e)) {
      // A Deflate64 length of 16 extra bits behind a long first-level code: the code, a refill, the bits.
      FAST_DROP((BYTE)e - op);
      FAST_REFILL();
      length = (e >> 16) + ((DWORD)b & BIT_MASK[op]);
      FAST_DROP(op);
    } else {
      length = (e >> 16) + ((DWORD)(b >> ((BYTE)e - op)) & BIT_MASK[op]);
      FAST_DROP((BYTE)e);
    }

    // A match. With 64 bits, the refill at the top covers the length code and its extra bits and the
    // distance code with its extra bits (at most 9 + 16 + 6 + 14 bits, or 15 + 16 + 6 + 14 after a longer
    // length code); only the distance's extra bits after the longest distance codes of a Deflate64 block
    // may need a second refill. With 32 bits, the distance gets a refill of its own.
    if (FAST_REFILL_FOR_DISTANCE) {
      FAST_REFILL();
    }
    e = fd[(DWORD)b & FAST_DISTANCE_MASK];
    op = (e >> 8) & 0xFF;
    DWORD distance;
    if (INFLATE_UNLIKELY(op >= OP_END_OF_BLOCK)) {
      // A longer code, or no distance code at all (a block of literals only).
      if (INFLATE_UNLIKELY(!td)) {
        r = INFLATE_BAD_DATA;
        break;
      }
      const CodeEntry *t = td + ((DWORD)b & md);
      FAST_DROP(t->bits);
      FAST_RESOLVE(t, op, OP_END_OF_BLOCK, r = INFLATE_BAD_DATA; goto done);
      if (INFLATE_UNLIKELY(k < op)) {
        FAST_REFILL();
      }
      distance = t->value + ((DWORD)b & BIT_MASK[op]);
      FAST_DROP(op);
    } else {
      distance = (e >> 16) + ((DWORD)(b >> ((BYTE)e - op)) & BIT_MASK[op]);
      FAST_DROP((BYTE)e);
    }

    DWORD pos = (DWORD)(out - window);
    DWORD from;
    if (INFLATE_LIKELY(distance <= pos)) {
      // The source lies behind in the window's first pass over this stretch, as most do.
      from = pos - distance;
      if (!deflate64) {
        // A Deflate match is at most 258 bytes: the loop's room holds it and the blocks behind it.
        CopyMatchInside(out, out - distance, length, distance, 1);
        out += length;
        continue;
      }
      if (pos + length + 32 <= INFLATE_WINDOW_SIZE) {
        // Deflate64 may still read the bytes behind the match (they are the window's oldest), so they
        // are kept aside while the blocks write past the match and put back after it. The source lies
        // at least one period behind, so no block reads them.
        BYTE *const end = out + length;
        BYTE kept[32];
        Copy16(kept, end);
        Copy16(kept + 16, end + 16);
        CopyMatchInside(out, out - distance, length, distance, 1);
        Copy16(end, kept);
        Copy16(end + 16, kept + 16);
        out = end;
        continue;
      }
    } else {
      // Nothing of an earlier entry or of the window's uninitialised memory may reach the output.
      if (INFLATE_UNLIKELY(!g_inflateWindowFilled)) {
        r = INFLATE_BAD_DATA;
        break;
      }
      from = pos - distance + INFLATE_WINDOW_SIZE;
      if (from >= pos + 16 && pos + length + 16 <= INFLATE_WINDOW_SIZE &&
          from + length + 16 <= INFLATE_WINDOW_SIZE) {
        CopyMatchInside(out, window + from, length, 0, !deflate64);
        out += length;
        continue;
      }
    }
    const int copied = CopyMatchAcrossTheEnd(window, &pos, from, length);
    out = window + pos;
    if (!copied) {
      r = INFLATE_STOPPED;
      break;
    }
  }
done:
  in -= k >> 3;
  k &= 7;
  DWORD newOffset = (DWORD)(in - view);
  g_windowViewOffset = newOffset;
  *bitBuffer = (BitWord)b & BIT_MASK[k];
  *bitCount = k;
  *position = (DWORD)(out - window);
  return r;
}

// One copy of the loop per variant, so that each carries only its own tests of a match. Kept out of
// InflateCodes, so that the loop has the registers to itself instead of sharing them with the per-byte
// path's state.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int
InflateFast(const DWORD *fl, const DWORD *fd, const CodeEntry *tl, const CodeEntry *td, DWORD ml, DWORD md,
            int spare, BitWord *bitBuffer, DWORD *bitCount, DWORD *position) {
  if (spare) {
    return InflateFastLoop(fl, fd, tl, td, ml, md, 0, bitBuffer, bitCount, position);
  }
  return InflateFastLoop(fl, fd, tl, td, ml, md, 1, bitBuffer, bitCount, position);
}

// The first level of the literal/length table in one word per entry, for the fast loop: the bits to
// drop in the low byte (a shift takes its count from it directly; for a length, its code's and its extra
// bits together), the op in the next, the value (a literal, or a length's base) in the high half; links and
// codes without a symbol keep their op and send the loop on to the whole table. One load per code, indexed
// without a multiply: the chain from one literal to the next is the load, the shift and the mask. It is
// always FAST_LITERAL_BITS wide, a narrower first level repeated, so that its index mask is a constant and
// leaves a register to the loop. The distance table's first level likewise, FAST_DISTANCE_BITS wide; a block
// without distance codes gets entries that send the loop to its error.
static DWORD g_fastLiterals[1 << FAST_LITERAL_BITS];
static DWORD g_fastDistances[1 << FAST_DISTANCE_BITS];

static void BuildFastTable(DWORD *fast, DWORD fastBits, const CodeEntry *table, DWORD bits) {
  if (!table) {
    for (DWORD i = 0; i < (1UL << fastBits); i++) {
      fast[i] = (DWORD)OP_INVALID << 8;
    }
    return;
  }
  const DWORD size = 1UL << bits;
  for (DWORD i = 0; i < size; i++) {
    const CodeEntry *t = table + i;
    // Links carry a pointer where the value would be: the loop reads them from the whole table.
    DWORD value = t->op > OP_LITERAL ? 0 : t->value;
    DWORD drop = t->bits + (t->op <= MAX_CODE_BITS ? t->op : 0);
    fast[i] = drop | (DWORD)t->op << 8 | value << 16;
  }
  for (DWORD i = size; i < (1UL << fastBits); i++) {
    fast[i] = fast[i & (size - 1)];
  }
}

// ---- the per-byte path ----

#define NEED(n)                                                                                              \
  do {                                                                                                       \
    if (!NeedBits((n), &b, &k)) {                                                                            \
      return InflateInputResult();                                                                           \
    }                                                                                                        \
  } while (0)

int InflateCodes(const CodeEntry *tl, const CodeEntry *td, DWORD bl, DWORD bd) {
  BitWord b = g_inflateBitBuffer;
  DWORD k = g_inflateBitCount;
  DWORD pos = g_windowPos;
  BYTE *const window = g_inflateWindow;
  const DWORD ml = BIT_MASK[bl];
  const DWORD md = BIT_MASK[bd];
  const int spare = g_lengthBase == LENGTH_BASE;
  const int fast = g_inflateFastLoop && !g_decrypting && bl <= FAST_LITERAL_BITS && bd <= FAST_DISTANCE_BITS;
  int made = 0; // the fast tables are made at the first entry into the fast loop for this block

  for (;;) {
    if (fast && pos <= FAST_OUTPUT_LIMIT && g_windowViewLimit - g_windowViewOffset >= FAST_INPUT_MARGIN &&
        g_windowViewOffset <= g_windowViewLimit) {
      if (!made) {
        BuildFastTable(g_fastLiterals, FAST_LITERAL_BITS, tl, bl);
        BuildFastTable(g_fastDistances, FAST_DISTANCE_BITS, td, bd);
        made = 1;
      }
      int r = InflateFast(g_fastLiterals, g_fastDistances, tl, td, ml, md, spare, &b, &k, &pos);
      if (r != FAST_LEFT) {
        if (r == INFLATE_OK) {
          g_inflateBitBuffer = b;
          g_inflateBitCount = k;
          g_windowPos = pos;
        }
        return r;
      }
    }
    if (g_cancelState) {
      return INFLATE_STOPPED;
    }
    // Topped up here for a whole literal or most of a match, so that the checks below rarely refill.
    if (k <= BIT_WORD_BITS / 2 && !FillBits(&b, &k)) {
      return InflateInputResult();
    }
    const CodeEntry *t = tl + (b & ml);
    DWORD op = t->op;
    DumpBits(t->bits, &b, &k);
    if (INFLATE_UNLIKELY(op > OP_LITERAL)) {
      // A longer code continues in a sub-table.
      do {
        if (op > OP_LAST_LINK) {
          return INFLATE_BAD_DATA;
        }
        op -= OP_LINK;
        NEED(op);
        t = t->next + (b & BIT_MASK[op]);
        op = t->op;
        DumpBits(t->bits, &b, &k);
      } while (op > OP_LITERAL);
    }
    if (op == OP_LITERAL) {
      window[pos++] = (BYTE)t->value;
      if (INFLATE_UNLIKELY(pos == INFLATE_WINDOW_SIZE)) {
        if (WriteOutput(window, INFLATE_WINDOW_SIZE) == -1) {
          return INFLATE_STOPPED;
        }
        pos = 0;
        g_inflateWindowFilled = 1;
      }
      continue;
    }
    if (INFLATE_UNLIKELY(op == OP_END_OF_BLOCK)) {
      g_inflateBitBuffer = b;
      g_inflateBitCount = k;
      g_windowPos = pos;
      return INFLATE_OK;
    }

    // A match: the length's extra bits, then the distance code and its extra bits.
    NEED(op);
    DWORD length = t->value + (b & BIT_MASK[op]);
    DumpBits(op, &b, &k);
    if (INFLATE_UNLIKELY(!td)) {
      return INFLATE_BAD_DATA;
    }
    NEED(bd);
    t = td + (b & md);
    for (;;) {
      op = t->op;
      DumpBits(t->bits, &b, &k);
      if (op < OP_END_OF_BLOCK) {
        break;
      }
      if (op <= OP_LINK || op > OP_LAST_LINK) {
        return INFLATE_BAD_DATA;
      }
      op -= OP_LINK;
      NEED(op);
      t = t->next + (b & BIT_MASK[op]);
    }
    NEED(op);
    DWORD distance = t->value + (b & BIT_MASK[op]);
    DumpBits(op, &b, &k);
    // Nothing of an earlier entry or of the window's uninitialised memory may reach the output.
    if (INFLATE_UNLIKELY(distance > pos) && !g_inflateWindowFilled) {
      return INFLATE_BAD_DATA;
    }

    DWORD from = (pos - distance) & (INFLATE_WINDOW_SIZE - 1);
    if (INFLATE_UNLIKELY(pos + length >= INFLATE_WINDOW_SIZE || from + length > INFLATE_WINDOW_SIZE)) {
      if (!CopyMatchAcrossTheEnd(window, &pos, from, length)) {
        return INFLATE_STOPPED;
      }
    } else if (spare && pos + length + 16 <= INFLATE_WINDOW_SIZE &&
               from + length + 16 <= INFLATE_WINDOW_SIZE) {
      // Deflate reaches at most 32768 bytes back, so the up to fifteen bytes written behind the match are
      // never read before the output overwrites them: copy in blocks of sixteen or eight.
      BYTE *out = window + pos;
      const BYTE *in = window + from;
      BYTE *end = out + length;
      if (distance >= 16) {
        do {
          memcpy(out, in, 16);
          out += 16;
          in += 16;
        } while (out < end);
      } else if (distance >= 8) {
        do {
          memcpy(out, in, 8);
          out += 8;
          in += 8;
        } while (out < end);
      } else if (distance == 1) {
        memset(out, *in, length);
      } else {
        do {
          *out++ = *in++;
        } while (out < end);
      }
      pos += length;
    } else {
      if (from >= pos || pos - from >= length) {
        CopyForward(window + pos, window + from, length);
      } else {
        CopyPattern(window + pos, window + from, length, pos - from);
      }
      pos += length;
    }
  }
}
