// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF), as
// the stub computes it over the archive behind the settings block.
#include "mksfx.h"

#include <algorithm>
#include <array>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "archive/archive_check.h"

namespace mksfx {

static const std::array<uint32_t, 256> &CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// `crc` is the running value as the format publishes it (start with 0).
uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t length) {
  const auto &table = CrcTable();
  uint32_t c = ~crc;
  for (size_t i = 0; i < length; ++i)
    c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The stub's own rules decide the covered range: a certificate table that a signing tool appended, and
// the zero bytes that align it, are left out, so a signed file reports the CRC-32 it was built with.
uint32_t CoveredArchiveCrc(InputFile &file, const Bytes &head, uint64_t from, uint32_t expected) {
  uint64_t size = file.size();
  uint64_t end = size, paddingStart = size;
  if (size <= 0xFFFFFFFFu && from <= size) {
    end = ArchiveCheckEnd(head.data(), static_cast<DWORD>(size), static_cast<DWORD>(from));
    paddingStart =
        ArchivePaddingStart(static_cast<DWORD>(from), static_cast<DWORD>(end), static_cast<DWORD>(size));
  }
  uint32_t crc = 0;
  Bytes buffer(1 << 20);
  for (uint64_t at = from; at < paddingStart;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), paddingStart - at));
    file.ReadAt(at, buffer.data(), n);
    crc = Crc32Update(crc, buffer.data(), n);
    at += n;
  }
  Bytes tail = file.ReadAt(paddingStart, static_cast<size_t>(end - paddingStart));
  static DWORD table[256];
  BuildArchiveCrcTable(table);
  return FinishArchiveCrc(table, ~crc, tail.data(), static_cast<DWORD>(tail.size()), expected);
}

} // namespace mksfx
