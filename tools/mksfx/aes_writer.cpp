// WinZip AES entries as the stub reads them (AE-2, 256-bit keys), made with the stub's own AES, HMAC-SHA1
// and PBKDF2: a salt from the operating system's random source and the password verification value in
// front, AES in counter mode over the data, the first 10 bytes of HMAC-SHA1 over the ciphertext behind.
// Also the password, read from a file so that it never stands on a command line.
#include "pack.h"

#include <cerrno>
#include <cstring>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "crypto/aes_entry.h"
#include "platform/cpu_features.h"

#ifdef _WIN32
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace mksfx {

enum { AES_STRENGTH_256 = 3, PASSWORD_BOX_BYTES = 127 };

struct AesWriter {
  AesEntryContext context;
};

void RandomBytes(uint8_t *out, size_t length) {
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    Fail("the system's random source gave no bytes for the salts");
#else
  while (length > 0) {
    ssize_t n = getrandom(out, length, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Fail(std::string("the system's random source gave no bytes for the salts: ") + std::strerror(errno));
    }
    out += n;
    length -= static_cast<size_t>(n);
  }
#endif
}

std::string ReadPasswordFile(const Path &path) {
  Bytes bytes = ReadWholeFile(path);
  std::string text(bytes.begin(), bytes.end());
  size_t end = text.find_first_of("\r\n");
  std::string password = text.substr(0, end == std::string::npos ? text.size() : end);
  const std::string what = Display(path) + ": ";
  if (password.empty())
    Fail(what + "the password (the file's first line) is empty");
  for (char c : password)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      Fail(what + "the password holds a character outside printable ASCII; the stub passes what the user "
                  "types in the ANSI code page of the user's Windows, so only ASCII gives the same bytes "
                  "everywhere");
  if (password.size() > PASSWORD_BOX_BYTES)
    Fail(what + "the password is " + std::to_string(password.size()) +
         " characters long; the stub's password box takes at most " + std::to_string(PASSWORD_BOX_BYTES));
  return password;
}

void PrepareAes() {
  CpuFeatures();
  uint8_t header[18];
  FreeAesWriter(NewAesWriter("tables", header));
}

AesWriter *NewAesWriter(const std::string &password, uint8_t header[18]) {
  AesWriter *w = new AesWriter();
  RandomBytes(header, AES_SALT_BYTES);
  if (AesContextInit(AES_STRENGTH_256, reinterpret_cast<const BYTE *>(password.data()),
                     static_cast<DWORD>(password.size()), header, header + AES_SALT_BYTES,
                     &w->context) != 0) {
    delete w;
    Fail("the password cannot key AES");
  }
  return w;
}

void AesEncrypt(AesWriter *w, uint8_t *data, size_t length) {
  while (length > 0) {
    DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    AesCtrXor(data, piece, &w->context);
    HmacSha1AddData(data, piece, &w->context.mac);
    data += piece;
    length -= piece;
  }
}

void AesFinish(AesWriter *w, uint8_t code[10]) { AesContextFinish(code, &w->context); }

void FreeAesWriter(AesWriter *w) {
  std::memset(&w->context, 0, sizeof w->context);
  delete w;
}

} // namespace mksfx
