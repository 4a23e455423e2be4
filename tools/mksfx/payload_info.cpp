// What `mksfx --info` tells of the payload archive: its entries, packed and unpacked sizes, the methods
// and the encryption, read from the central directory. The end record is the last one behind the settings
// block whose central directory ends where it begins, so that a certificate table a signing tool appended
// does not hide it.
#include "pack.h"

#include <algorithm>
#include <map>

namespace mksfx {

namespace {

uint32_t U16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
bool IsSignature(const uint8_t *p, uint8_t third, uint8_t fourth) {
  return p[0] == 0x50 && p[1] == 0x4B && p[2] == third && p[3] == fourth;
}

std::string MethodName(uint32_t method) {
  static const std::map<uint32_t, std::string> names = {
      {0, "stored"},  {1, "shrunk"},     {2, "reduced"},  {3, "reduced"},   {4, "reduced"},
      {5, "reduced"}, {6, "imploded"},   {8, "deflated"}, {9, "Deflate64"}, {12, "BZIP2"},
      {14, "LZMA"},   {93, "Zstandard"}, {95, "XZ"},      {98, "PPMd"}};
  auto it = names.find(method);
  return it != names.end() ? it->second : "method " + std::to_string(method);
}

} // namespace

void PrintPayloadInfo(InputFile &file, uint64_t payloadStart) {
  const uint64_t size = file.size();
  if (size < payloadStart + 22) {
    std::printf("payload: none\n");
    return;
  }
  // The end record with its comment, and whatever a signing tool put behind it, lie in the last bytes.
  const uint64_t window = std::min<uint64_t>(size - payloadStart, 16u << 20);
  Bytes tail = file.ReadAt(size - window, static_cast<size_t>(window));
  const uint64_t base = size - window;
  int64_t end = -1;
  for (int64_t i = static_cast<int64_t>(tail.size()) - 22; i >= 0 && end < 0; --i) {
    const uint8_t *p = tail.data() + i;
    if (IsSignature(p, 0x05, 0x06) &&
        static_cast<uint64_t>(U32(p + 16)) + U32(p + 12) == base + static_cast<uint64_t>(i))
      end = i;
  }
  if (end < 0) {
    std::printf("payload: no archive found (no end of central directory record)\n");
    return;
  }
  const uint8_t *record = tail.data() + end;
  uint32_t entries = U16(record + 10), centralSize = U32(record + 12), centralOffset = U32(record + 16);
  Bytes central = file.ReadAt(centralOffset, centralSize);
  uint64_t packed = 0, unpacked = 0;
  uint32_t files = 0, folders = 0, encrypted = 0;
  std::map<std::string, uint32_t> methods, ciphers;
  size_t at = 0;
  for (uint32_t n = 0; n < entries; ++n) {
    if (at + 46 > central.size() || !IsSignature(central.data() + at, 0x01, 0x02)) {
      std::printf("payload: central directory damaged at entry %u of %u\n", n + 1, entries);
      return;
    }
    const uint8_t *h = central.data() + at;
    uint32_t flags = U16(h + 8), method = U16(h + 10);
    uint32_t nameLength = U16(h + 28), extraLength = U16(h + 30), commentLength = U16(h + 32);
    size_t next = at + 46 + nameLength + extraLength + commentLength;
    if (next > central.size()) {
      std::printf("payload: central directory damaged at entry %u of %u\n", n + 1, entries);
      return;
    }
    std::string name(reinterpret_cast<const char *>(h + 46), nameLength);
    bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    packed += U32(h + 20);
    unpacked += U32(h + 24);
    std::string cipher;
    if (flags & 1) {
      cipher = "traditional ZIP cipher";
      const uint8_t *x = h + 46 + nameLength, *xEnd = x + extraLength;
      while (x + 4 <= xEnd) {
        uint32_t id = U16(x), length = U16(x + 2);
        if (id == 0x9901 && length >= 7 && x + 4 + length <= xEnd) {
          static const char *const strengths[] = {"?", "128", "192", "256"};
          uint32_t strength = x[8];
          cipher = std::string("AES-") + strengths[strength <= 3 ? strength : 0] + " (AE-" +
                   std::to_string(U16(x + 4)) + ")";
          method = U16(x + 9);
        }
        x += 4 + length;
      }
    }
    if (folder) {
      ++folders;
    } else {
      ++files;
      ++methods[MethodName(method)];
      if (!cipher.empty()) {
        ++encrypted;
        ++ciphers[cipher];
      }
    }
    at = next;
  }
  std::printf("payload entries: %u (%u files, %u folders)\n", entries, files, folders);
  std::printf("payload size: %llu bytes packed, %llu unpacked\n", static_cast<unsigned long long>(packed),
              static_cast<unsigned long long>(unpacked));
  std::string list;
  for (const auto &[name, count] : methods)
    list += (list.empty() ? "" : ", ") + name + " " + std::to_string(count);
  std::printf("payload methods: %s\n", list.empty() ? "none" : list.c_str());
  if (encrypted == 0) {
    std::printf("payload encryption: none\n");
  } else {
    list.clear();
    for (const auto &[name, count] : ciphers)
      list += (list.empty() ? "" : ", ") + name + " " + std::to_string(count);
    std::printf("payload encryption: %s of %u files: %s\n", encrypted == files ? "all" : "some", files,
                list.c_str());
  }
}

} // namespace mksfx
