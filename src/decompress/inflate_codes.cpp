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
// Runs while all of these hold, tested before every refill (at most three literals, or two literals and
// a match, decoded from one refill):
// - the fast loop is allowed (g_inflateFastLoop) and the entry is not encrypted (its bytes must pass
//   through the cipher one by one);
// - at least FAST_INPUT_MARGIN bytes of the current view lie ahead of the input pointer, so that the bit
//   buffer is refilled with one unaligned load of a whole FastBits word, with no bounds or end-of-file
//   test: one symbol refills at most twice, and each refill keeps at most seven of the eight bytes it
//   loads;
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

// 64 bits on every build (in the stub a 64-bit integer in two registers): one refill serves a whole
// literal or match except for the distance's extra bits after the longest Deflate64 codes.
typedef unsigned long long FastBits;
enum {
  FAST_BITS = 64,
  FAST_REFILLED = FAST_BITS - 8, // bits at least in the buffer after a refill
  FAST_INPUT_MARGIN = 32,
  FAST_OUTPUT_LIMIT = INFLATE_WINDOW_SIZE - 258 - 16,
  // Returned by InflateFast when its conditions no longer hold.
  FAST_LEFT = -2,
};

static_assert(FAST_REFILLED >= 15 + 16 + 15, "one refill per symbol must reach the distance code");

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

static INFLATE_INLINE void Copy8(BYTE *out, const BYTE *in) { memcpy(out, in, 8); }
static INFLATE_INLINE void Copy16(BYTE *out, const BYTE *in) { memcpy(out, in, 16); }

// Copies a match that neither wraps nor reaches within sixteen bytes of the window's end, at either end.
// The source lies `distance` bytes behind the destination, or (distance 0) at least sixteen bytes ahead
// of it, where forward blocks never read a byte they have already overwritten. With `spare` (Deflate) the
// copy may write up to fifteen bytes past the match: Deflate reaches at most 32768 bytes back, so the output
// overwrites them before anything reads them. Deflate64 reaches the whole window, so its copies stop exactly
// at the match's end.
static INFLATE_INLINE void CopyMatchInside(BYTE *out, const BYTE *in, DWORD length, DWORD distance,
                                           int spare) {
  BYTE *const end = out + length;
  if (distance >= 16 || distance == 0) {
    if (spare) {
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

static int InflateFast(const CodeEntry *tl, const CodeEntry *td, DWORD ml, DWORD md, int spare,
                       BitWord *bitBuffer, DWORD *bitCount, DWORD *position) {
  DWORD k = *bitCount;
  DWORD back = k >> 3;
  const DWORD offset = g_windowViewOffset;
  if (back > offset) {
    return FAST_LEFT; // whole bytes in the buffer that lie before the current view
  }
  g_inflateFastEntries++;
  const BYTE *const view = g_windowView;
  const BYTE *const inEnd = view + g_windowViewLimit;
  const BYTE *in = view + offset - back;
  k &= 7;
  FastBits b = (FastBits)(*bitBuffer & BIT_MASK[k]);
  BYTE *const window = g_inflateWindow;
  DWORD pos = *position;
  int r = FAST_LEFT;

  while (inEnd - in >= FAST_INPUT_MARGIN && pos <= FAST_OUTPUT_LIMIT) {
    if (g_cancelState) {
      r = INFLATE_STOPPED;
      break;
    }
    FAST_REFILL();
    const CodeEntry *t = tl + ((DWORD)b & ml);
    DWORD op = t->op;
    if (op == OP_LITERAL) {
      // Up to three literals from one refill (3 x 15 bits); a code that follows them and is not a
      // literal gets a refill of its own.
      FAST_DROP(t->bits);
      window[pos++] = (BYTE)t->value;
      t = tl + ((DWORD)b & ml);
      op = t->op;
      if (op == OP_LITERAL) {
        FAST_DROP(t->bits);
        window[pos++] = (BYTE)t->value;
        t = tl + ((DWORD)b & ml);
        op = t->op;
        if (op == OP_LITERAL) {
          FAST_DROP(t->bits);
          window[pos++] = (BYTE)t->value;
          continue;
        }
      }
      FAST_REFILL();
    }
    FAST_DROP(t->bits);
    if (INFLATE_UNLIKELY(op > OP_LITERAL)) {
      FAST_RESOLVE(t, op, OP_LITERAL + 1, r = INFLATE_BAD_DATA; goto done);
      if (op == OP_LITERAL) {
        window[pos++] = (BYTE)t->value;
        continue;
      }
    }
    if (INFLATE_UNLIKELY(op == OP_END_OF_BLOCK)) {
      r = INFLATE_OK;
      break;
    }

    // A match. The refill at the top covers the length code and its extra bits and the distance code
    // (at most 15 + 16 + 15 bits); only the distance's extra bits after the longest codes of a
    // Deflate64 block may need a second refill.
    DWORD length = t->value + ((DWORD)b & BIT_MASK[op]);
    FAST_DROP(op);
    if (INFLATE_UNLIKELY(!td)) {
      r = INFLATE_BAD_DATA;
      break;
    }
    t = td + ((DWORD)b & md);
    op = t->op;
    FAST_DROP(t->bits);
    if (INFLATE_UNLIKELY(op >= OP_END_OF_BLOCK)) {
      FAST_RESOLVE(t, op, OP_END_OF_BLOCK, r = INFLATE_BAD_DATA; goto done);
    }
    if (INFLATE_UNLIKELY(k < op)) {
      FAST_REFILL();
    }
    DWORD distance = t->value + ((DWORD)b & BIT_MASK[op]);
    FAST_DROP(op);
    if (INFLATE_UNLIKELY(distance > pos) && !g_inflateWindowFilled) {
      r = INFLATE_BAD_DATA;
      break;
    }

    DWORD from = (pos - distance) & (INFLATE_WINDOW_SIZE - 1);
    if (INFLATE_LIKELY(pos + length + 16 <= INFLATE_WINDOW_SIZE &&
                       from + length + 16 <= INFLATE_WINDOW_SIZE)) {
      if (distance <= pos) {
        if (spare) {
          CopyMatchInside(window + pos, window + from, length, distance, 1);
        } else {
          // Deflate64 may still read the sixteen bytes behind the match (they are the window's oldest), so
          // they are kept aside while the blocks write past the match and put back after it. The source
          // lies at least one period behind, so no block reads them.
          BYTE *const end = window + pos + length;
          BYTE kept[16];
          Copy16(kept, end);
          CopyMatchInside(window + pos, window + from, length, distance, 1);
          Copy16(end, kept);
        }
        pos += length;
        continue;
      }
      if (from >= pos + 16) {
        CopyMatchInside(window + pos, window + from, length, 0, spare);
        pos += length;
        continue;
      }
    }
    if (!CopyMatchAcrossTheEnd(window, &pos, from, length)) {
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
  *position = pos;
  return r;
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
  const int fast = g_inflateFastLoop && !g_decrypting;

  for (;;) {
    if (fast && pos <= FAST_OUTPUT_LIMIT && g_windowViewLimit - g_windowViewOffset >= FAST_INPUT_MARGIN &&
        g_windowViewOffset <= g_windowViewLimit) {
      int r = InflateFast(tl, td, ml, md, spare, &b, &k, &pos);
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
