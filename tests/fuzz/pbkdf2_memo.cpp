// Linked into the fuzz targets that decrypt AES entries, with --wrap on the key derivation.
#include <cstring>

#include "platform/platform.h"

// Key derivation is the one slow step of an AES entry (thousands of HMAC-SHA1 rounds) and depends only on
// its inputs: these targets link with --wrap on it so that its results are remembered. The bytes are
// the same; the many inputs that share a salt just no longer pay for them again.
//
// The memory is a fixed table of slots chosen by a hash of the inputs, a newer result replacing an older
// one in its slot, and it allocates nothing: libFuzzer takes an input that leaves more allocations than
// it frees for a leak and runs the whole leak check after it, which for a cache that grows on the heap
// happened after most inputs with a new salt.
extern "C" void __real__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(const BYTE *password, DWORD passwordLength,
                                                      const BYTE *salt, DWORD saltLength, DWORD iterations,
                                                      BYTE *output, DWORD outputLength);

namespace {

// Longer inputs or outputs than these (none of the entry framing's) are derived every time.
const DWORD MEMO_PASSWORD_BYTES = 64, MEMO_SALT_BYTES = 16, MEMO_OUTPUT_BYTES = 80, MEMO_SLOTS = 4096;

struct MemoSlot {
  bool used;
  DWORD passwordLength, saltLength, iterations, outputLength;
  BYTE password[MEMO_PASSWORD_BYTES], salt[MEMO_SALT_BYTES], output[MEMO_OUTPUT_BYTES];
};

MemoSlot g_memo[MEMO_SLOTS];

DWORD Mix(DWORD hash, const BYTE *bytes, DWORD length) {
  for (DWORD i = 0; i < length; i++)
    hash = (hash ^ bytes[i]) * 16777619u; // FNV-1a
  return hash;
}

} // namespace

extern "C" void __wrap__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(const BYTE *password, DWORD passwordLength,
                                                      const BYTE *salt, DWORD saltLength, DWORD iterations,
                                                      BYTE *output, DWORD outputLength) {
  if (passwordLength > MEMO_PASSWORD_BYTES || saltLength > MEMO_SALT_BYTES ||
      outputLength > MEMO_OUTPUT_BYTES) {
    __real__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(password, passwordLength, salt, saltLength, iterations, output,
                                          outputLength);
    return;
  }
  DWORD hash = Mix(Mix(2166136261u, password, passwordLength), salt, saltLength);
  hash = (hash ^ iterations ^ (outputLength << 24) ^ (saltLength << 16)) * 16777619u;
  MemoSlot &slot = g_memo[hash % MEMO_SLOTS];
  if (slot.used && slot.passwordLength == passwordLength && slot.saltLength == saltLength &&
      slot.iterations == iterations && slot.outputLength == outputLength &&
      memcmp(slot.password, password, passwordLength) == 0 && memcmp(slot.salt, salt, saltLength) == 0) {
    memcpy(output, slot.output, outputLength);
    return;
  }
  __real__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(password, passwordLength, salt, saltLength, iterations, output,
                                        outputLength);
  slot.used = true;
  slot.passwordLength = passwordLength;
  slot.saltLength = saltLength;
  slot.iterations = iterations;
  slot.outputLength = outputLength;
  memcpy(slot.password, password, passwordLength);
  memcpy(slot.salt, salt, saltLength);
  memcpy(slot.output, output, outputLength);
}
