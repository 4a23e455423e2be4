// AES entry framing and decryption: salt, password verifier, the encrypted data in pieces of the sizes
// the decoders use (one byte, a block, the rest) and the authentication code at the data's end, with the
// password "password".
//
// Option bytes in front of the entry's stored bytes: byte 0 the strength (1 to 3; 0 takes 3, and values
// past 3 are passed on as they are), byte 1 the piece size (0: one call for everything), byte 2 bit 0 the
// fuzz build's switch past the verifier, bit 1 a stored size one byte short of the input's.
#include <cstdlib>
#include <vector>

#include "crypto/aes_entry.h"
#include "fuzz_support.h"
#include "platform/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Options options(data, size, 3);
  static fuzz::MemoryFile file = fuzz::MakeMemoryFile("aes-entry");
  fuzz::Fill(file, options.data, options.size);
  FILE *stream = fopen(file.linuxPath.c_str(), "rb");
  if (!stream)
    abort();
  DWORD strength = options.bytes[0] ? options.bytes[0] : 3;
  DWORD stored = (DWORD)options.size - ((options.bytes[2] & 2) && options.size ? 1 : 0);
  g_fuzzSkipChecks = options.bytes[2] & 1;
  LONG length = AesEntryBegin(stream, "password", stored, strength);
  if (length >= 0) {
    std::vector<BYTE> buffer(65536);
    size_t piece = options.bytes[1] ? options.bytes[1] : buffer.size();
    for (;;) {
      size_t n = fread(buffer.data(), 1, piece, stream);
      if (n == 0)
        break;
      AesEntryDecrypt(buffer.data(), (DWORD)n);
    }
    AesEntryAuthenticate(stream, stored);
  }
  g_fuzzSkipChecks = 0;
  fclose(stream);
  return 0;
}
