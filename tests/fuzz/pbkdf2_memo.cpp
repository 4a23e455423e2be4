// Linked into the fuzz targets that decrypt AES entries, with --wrap on the key derivation.
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"

// Key derivation is the one slow step of an AES entry (thousands of HMAC-SHA1 rounds) and depends only on
// its inputs: these targets link with --wrap on it so that its results are remembered. The bytes are
// the same; the many inputs that share a salt just no longer pay for them again.
extern "C" void __real__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(const BYTE *password, DWORD passwordLength,
                                                      const BYTE *salt, DWORD saltLength, DWORD iterations,
                                                      BYTE *output, DWORD outputLength);
extern "C" void __wrap__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(const BYTE *password, DWORD passwordLength,
                                                      const BYTE *salt, DWORD saltLength, DWORD iterations,
                                                      BYTE *output, DWORD outputLength) {
  static std::map<std::string, std::string> remembered;
  std::string key((const char *)password, passwordLength);
  key += '\0';
  key.append((const char *)salt, saltLength);
  key += std::to_string(iterations) + "/" + std::to_string(outputLength);
  auto found = remembered.find(key);
  if (found != remembered.end()) {
    memcpy(output, found->second.data(), outputLength);
    return;
  }
  __real__Z14Pbkdf2HmacSha1PKhjS0_jjPhj(password, passwordLength, salt, saltLength, iterations, output,
                                        outputLength);
  if (remembered.size() > 65536)
    remembered.clear();
  remembered[key] = std::string((const char *)output, outputLength);
}
