// The processor's AES and SHA instructions against the table-driven code: identical key schedules,
// blocks, keystreams (across the counter's carries), SHA-1 digests, PBKDF2 outputs, and AES entries that
// decrypt and authenticate alike over random lengths at random buffer offsets, fed whole, one byte per
// call, in mixed pieces, and with the path switched in the middle; then 7zz's AES-128/192/256 archives
// through both. Runs on Linux and under Wine (the i686 code on the same processor).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes_entry.h"
#include "crypto/crypto_ni.h"
#include "crypto/hmac_sha1.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha1.h"
#include "crypto_aes_entry_helpers.h"
#include "inflate_harness.h"

namespace {

using namespace aestest;

const DWORD ALL_FEATURES = 0xFFFFFFFFu;

class InstructionsAgainstTables : public ::testing::Test {
protected:
  void SetUp() override {
    if (!(UseAesNi() && UseShaNi()))
      GTEST_SKIP() << "this processor lacks the AES or SHA instructions: only the tables can run";
  }
  void TearDown() override { g_cpuFeatureMask = ALL_FEATURES; }

  static void Use(bool instructions) { g_cpuFeatureMask = instructions ? ALL_FEATURES : 0; }
  uint32_t Below(uint32_t n) { return (uint32_t)(rng_() % n); }
  Bytes RandomBytes(size_t n) {
    Bytes out(n);
    for (auto &b : out)
      b = (BYTE)rng_();
    return out;
  }

  std::mt19937 rng_{15};
};

TEST_F(InstructionsAgainstTables, KeySchedulesAndBlocksAreIdentical) {
  for (DWORD length : {16u, 24u, 32u, 128u, 192u, 256u}) {
    for (int trial = 0; trial < 50; trial++) {
      const Bytes key = RandomBytes(32), block = RandomBytes(16);
      AesKeySchedule schedules[2];
      BYTE out[2][16];
      for (int path = 0; path < 2; path++) {
        Use(path == 1);
        memset(&schedules[path], 0, sizeof schedules[path]);
        ASSERT_EQ(1, AesSetEncryptKey(key.data(), length, &schedules[path]));
        ASSERT_EQ(1, AesEncryptBlock(block.data(), out[path], &schedules[path]));
      }
      ASSERT_EQ(0, memcmp(&schedules[0], &schedules[1], sizeof schedules[0])) << length;
      ASSERT_EQ(0, memcmp(out[0], out[1], 16)) << length;
    }
  }
}

TEST_F(InstructionsAgainstTables, KeystreamIsIdenticalAcrossTheCountersCarries) {
  // Counter values (bytes 0 to 7, little-endian) just before carries into the second, third and eighth
  // byte, and just before the whole 64-bit counter wraps to zero.
  const uint64_t starts[] = {0, 0xF0, 0xFFF3, 0xFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFF9ull};
  for (uint64_t start : starts) {
    for (int trial = 0; trial < 40; trial++) {
      const DWORD length = Below(5001), offset = Below(16);
      const DWORD strength = 1 + Below(3);
      const Bytes key = RandomBytes(32), data = RandomBytes(length);
      const DWORD used = Below(17); // bytes of a current keystream block already used
      AesEntryContext contexts[2];
      Bytes buffers[2];
      for (int path = 0; path < 2; path++) {
        Use(path == 1);
        AesEntryContext &c = contexts[path];
        memset(&c, 0, sizeof c);
        ASSERT_EQ(1, AesSetEncryptKey(key.data(), 8 * strength + 8, &c.cipher));
        for (int i = 0; i < 8; i++)
          c.counter[i] = (BYTE)(start >> (8 * i));
        c.keystreamPos = AES_BLOCK_SIZE;
        if (used < AES_BLOCK_SIZE) {
          // Start inside a block: the counter block after `start` is current, `used` bytes of it gone.
          BYTE skip[AES_BLOCK_SIZE];
          AesCtrXor(skip, used, &c);
        }
        buffers[path].assign(offset + length + 16, 0x5A);
        memcpy(buffers[path].data() + offset, data.data(), length);
        AesCtrXor(buffers[path].data() + offset, length, &c);
      }
      ASSERT_TRUE(buffers[0] == buffers[1]) << std::hex << start << std::dec << " length " << length;
      ASSERT_EQ(0, memcmp(&contexts[0], &contexts[1], sizeof contexts[0])) << std::hex << start;
      if (start == starts[4] && length >= 16 * 8 && used == AES_BLOCK_SIZE) {
        // The counter wrapped to zero and went on from there, bytes 8 to 15 untouched.
        for (int i = 8; i < 16; i++)
          ASSERT_EQ(0, contexts[1].counter[i]);
      }
    }
  }
}

TEST_F(InstructionsAgainstTables, Sha1DigestsAreIdenticalOverRandomLengthsAndPieces) {
  for (int trial = 0; trial < 200; trial++) {
    const DWORD length = Below(5001), offset = Below(16);
    Bytes buffer = RandomBytes(offset + length);
    const BYTE *message = buffer.data() + offset;
    BYTE digests[4][SHA1_DIGEST_SIZE];
    for (int way = 0; way < 4; way++) {
      Use(way & 1);
      Sha1Context context;
      Sha1Init(&context);
      if (way < 2) {
        Sha1Update(message, length, &context);
      } else {
        for (DWORD at = 0; at < length;) {
          const DWORD n = std::min<DWORD>(1 + Below(200), length - at);
          Sha1Update(message + at, n, &context);
          at += n;
        }
      }
      Sha1Final(digests[way], &context);
    }
    for (int way = 1; way < 4; way++)
      ASSERT_EQ(0, memcmp(digests[0], digests[way], SHA1_DIGEST_SIZE)) << length << " way " << way;
  }
}

TEST_F(InstructionsAgainstTables, Pbkdf2IsIdenticalForEveryOutputLength) {
  // Lengths up to 130 bytes: one to seven output blocks, so the side-by-side iterations run with one to
  // four blocks and go on to a second group.
  for (DWORD outputLength = 1; outputLength <= 130; outputLength++) {
    const Bytes password = RandomBytes(Below(131)), salt = RandomBytes(4 * (1 + Below(3)) + 4);
    const DWORD iterations = outputLength % 10 == 0 ? 1000 : 1 + Below(5);
    Bytes outputs[2];
    for (int path = 0; path < 2; path++) {
      Use(path == 1);
      outputs[path].assign(outputLength + 8, 0xEE);
      Pbkdf2HmacSha1(password.data(), (DWORD)password.size(), salt.data(), (DWORD)salt.size(), iterations,
                     outputs[path].data(), outputLength);
    }
    ASSERT_TRUE(outputs[0] == outputs[1]) << outputLength << " bytes, " << iterations << " iterations";
    for (DWORD i = outputLength; i < outputLength + 8; i++)
      ASSERT_EQ(0xEE, outputs[1][i]);
  }
}

// ---------------------------------------------------------------- whole entries

enum Feeding { WHOLE, ONE_BYTE, MIXED, SWITCHING };

struct Decrypted {
  Bytes plain;
  LONG auth = -1;
  Bytes code;
};

// Decrypts a built entry with its ciphertext placed `offset` bytes into a buffer, fed as `feeding`
// says; SWITCHING also flips between the paths every so often.
Decrypted Decrypt(const std::string &path, long dataStart, DWORD storedSize, int strength, DWORD offset,
                  Feeding feeding, std::mt19937 &rng) {
  Decrypted d;
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_NE(nullptr, f);
  if (!f)
    return d;
  fseek(f, dataStart, SEEK_SET);
  const LONG length = AesEntryBegin(f, kPassword, storedSize, (DWORD)strength);
  EXPECT_GE(length, 0);
  Bytes buffer(offset + std::max<LONG>(length, 0));
  if (length > 0) {
    EXPECT_EQ((size_t)length, fread(buffer.data() + offset, 1, length, f));
  }
  BYTE *data = buffer.data() + offset;
  const DWORD mask = g_cpuFeatureMask;
  for (LONG at = 0; at < length;) {
    LONG n = length - at;
    if (feeding == ONE_BYTE || ((feeding == MIXED || feeding == SWITCHING) && rng() % 3))
      n = 1;
    else if (feeding != WHOLE)
      n = std::min<LONG>(n, 1 + rng() % 300);
    if (feeding == SWITCHING && rng() % 40 == 0)
      g_cpuFeatureMask = g_cpuFeatureMask ? 0 : ALL_FEATURES;
    AesEntryDecrypt(data + at, (DWORD)n);
    at += n;
  }
  g_cpuFeatureMask = mask;
  // Bytes behind the data (as Inflate's look-ahead reads them) stay as they are.
  BYTE behind[2] = {0x11, 0x22};
  AesEntryDecrypt(behind, 1);
  AesEntryDecrypt(behind + 1, 1);
  EXPECT_EQ(0x11, behind[0]);
  EXPECT_EQ(0x22, behind[1]);
  d.auth = AesEntryAuthenticate(f, (DWORD)(dataStart + storedSize));
  d.code.assign(g_aesComputedBytes, g_aesComputedBytes + AES_MAC_LENGTH);
  d.plain.assign(data, data + std::max<LONG>(length, 0));
  fclose(f);
  return d;
}

TEST_F(InstructionsAgainstTables, EntriesDecryptAndAuthenticateAlikeHoweverFed) {
  sfxtest::TempDir dir;
  const std::string path = dir.file("entry.bin");
  for (int trial = 0; trial < 24; trial++) {
    const int strength = 1 + trial % 3;
    const DWORD length = trial < 3 ? (DWORD)trial * 16 : Below(5001);
    const Bytes plain = RandomBytes(length);
    Use(false);
    Bytes file(7, 0xEE);
    const Bytes data = BuildEntryData(kPassword, strength, plain, (BYTE)trial);
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), 7, 0xEE);
    sfxtest::WriteFile(path, file);
    const Decrypted reference = Decrypt(path, 7, (DWORD)data.size(), strength, 0, WHOLE, rng_);
    ASSERT_EQ(0, reference.auth);
    ASSERT_TRUE(reference.plain == plain);
    for (int instructions = 0; instructions < 2; instructions++) {
      for (Feeding feeding : {WHOLE, ONE_BYTE, MIXED, SWITCHING}) {
        SCOPED_TRACE("strength " + std::to_string(strength) + ", " + std::to_string(length) +
                     " bytes, instructions " + std::to_string(instructions) + ", feeding " +
                     std::to_string(feeding));
        Use(instructions == 1);
        const Decrypted d = Decrypt(path, 7, (DWORD)data.size(), strength, Below(16), feeding, rng_);
        EXPECT_EQ(0, d.auth);
        EXPECT_TRUE(d.plain == plain);
        EXPECT_TRUE(d.code == reference.code);
      }
    }
  }
}

// ---------------------------------------------------------------- 7zz's archives

uint32_t Le(const Bytes &b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = (v << 8) | b.at(at + i);
  return v;
}

struct PeerEntry {
  std::string name;
  long dataStart;
  DWORD storedSize;
  int strength;
  int method;
};

// The local headers of an archive, with the strength and real method from their AES extra field.
std::vector<PeerEntry> PeerEntries(const Bytes &zip) {
  std::vector<PeerEntry> entries;
  size_t at = 0;
  while (at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034B50) {
    PeerEntry e{};
    const size_t nameLength = Le(zip, at + 26, 2), extraLength = Le(zip, at + 28, 2);
    e.name.assign(zip.begin() + at + 30, zip.begin() + at + 30 + nameLength);
    e.storedSize = Le(zip, at + 18, 4);
    e.dataStart = (long)(at + 30 + nameLength + extraLength);
    for (size_t x = at + 30 + nameLength; x + 4 <= (size_t)e.dataStart;) {
      const size_t size = Le(zip, x + 2, 2);
      if (Le(zip, x, 2) == 0x9901 && size >= 7) {
        e.strength = zip.at(x + 8);
        e.method = (int)Le(zip, x + 9, 2);
      }
      x += 4 + size;
    }
    entries.push_back(e);
    at = e.dataStart + e.storedSize;
  }
  return entries;
}

TEST_F(InstructionsAgainstTables, PeerArchivesOfEveryStrengthDecryptAlike) {
  const std::string folder = sfxtest::BinaryDir() + "/aes-archives";
  if (!sfxtest::FileExists(folder + "/done"))
    GTEST_SKIP() << "no 7zz archives in " << folder << " (7zz missing at build time)";
  int checked = 0;
  for (int bits : {128, 192, 256}) {
    for (const char *method : {"copy", "deflate"}) {
      const std::string zip = folder + "/aes" + std::to_string(bits) + "-" + method + ".zip";
      const std::vector<PeerEntry> entries = PeerEntries(sfxtest::ReadFile(zip));
      ASSERT_EQ(3u, entries.size()) << zip;
      for (const PeerEntry &e : entries) {
        SCOPED_TRACE(zip + ": " + e.name);
        ASSERT_EQ(bits / 64 - 1, e.strength);
        const Bytes original = sfxtest::ReadFile(folder + "/src/" + e.name);
        Decrypted results[2][2];
        for (int instructions = 0; instructions < 2; instructions++) {
          for (int oneByte = 0; oneByte < 2; oneByte++) {
            Use(instructions == 1);
            Decrypted &d = results[instructions][oneByte];
            d = Decrypt(zip, e.dataStart, e.storedSize, e.strength, 3, oneByte ? ONE_BYTE : WHOLE, rng_);
            EXPECT_EQ(0, d.auth);
            EXPECT_TRUE(d.plain == results[0][0].plain);
          }
        }
        Use(true);
        if (e.method == 0) {
          EXPECT_TRUE(results[1][1].plain == original);
        } else {
          ASSERT_EQ(8, e.method);
          const inflatetest::InflateRun run = inflatetest::RunInflate(results[1][1].plain, 0);
          EXPECT_TRUE(run.output == original);
        }
        checked++;
      }
    }
  }
  EXPECT_EQ(18, checked);
}

#if defined(__i386__)
// Windows gives a 32-bit thread's stack only 4-byte alignment. Runs fn(arg) with the stack pointer at
// each of the four offsets from 16 that a caller may leave, so that a vector spill that assumes more
// faults here instead of on a user's worker thread.
struct MisalignedWork {
  const Bytes *password, *salt, *data;
  BYTE key[66];
  Bytes plain;
  BYTE code[10];
};

__attribute__((noinline)) void RunMisalignedWork(MisalignedWork *w) {
  Pbkdf2HmacSha1(w->password->data(), (DWORD)w->password->size(), w->salt->data(), (DWORD)w->salt->size(),
                 1000, w->key, sizeof w->key);
  AesEntryContext context;
  BYTE verifier[2];
  ASSERT_EQ(0, AesContextInit(3, w->password->data(), (DWORD)w->password->size(), w->salt->data(), verifier,
                              &context));
  w->plain = *w->data;
  AesContextDecrypt(w->plain.data(), (DWORD)w->plain.size(), &context);
  AesContextFinish(w->code, &context);
}

void CallWithStackOffset(MisalignedWork *w, unsigned offset) {
  // esi keeps the caller's stack pointer; the pushed argument and the return address leave the callee
  // entered with (esp + 4) % 16 == offset, which 0 makes the alignment a compiler would expect.
  void (*fn)(MisalignedWork *) = &RunMisalignedWork;
  __asm__ volatile("mov %%esp, %%esi\n\t"
                   "and $-16, %%esp\n\t"
                   "sub %1, %%esp\n\t"
                   "sub $12, %%esp\n\t"
                   "push %0\n\t"
                   "call *%2\n\t"
                   "mov %%esi, %%esp"
                   : "+a"(w), "+c"(offset), "+d"(fn)
                   :
                   : "esi", "memory", "cc");
}

TEST_F(InstructionsAgainstTables, VectorPathsRunOnEveryStackAlignment) {
  const Bytes password = RandomBytes(20), salt = RandomBytes(16), data = RandomBytes(5000);
  MisalignedWork reference{&password, &salt, &data, {}, {}, {}};
  Use(false);
  CallWithStackOffset(&reference, 0);
  Use(true);
  for (unsigned offset : {0u, 4u, 8u, 12u}) {
    SCOPED_TRACE(offset);
    MisalignedWork w{&password, &salt, &data, {}, {}, {}};
    CallWithStackOffset(&w, offset);
    EXPECT_EQ(0, memcmp(reference.key, w.key, sizeof w.key));
    EXPECT_TRUE(reference.plain == w.plain);
    EXPECT_EQ(0, memcmp(reference.code, w.code, sizeof w.code));
  }
}
#endif

} // namespace
