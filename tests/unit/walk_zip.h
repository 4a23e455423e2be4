// Hand-built ZIP archives for the walk tests: raw name bytes, any flags, extra fields, entries missing
// from the central directory, data descriptors, traditional encryption, comments and Zip64 records, so
// that every corner of the reader can be produced without a peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace walktest {

using Bytes = std::vector<uint8_t>;

struct ZipEntry {
  std::string name; // raw bytes as stored
  Bytes data;       // stored as it is (method 0 unless method says otherwise)
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = (13 << 11) | (37 << 5) | (58 / 2);    // 13:37:58
  uint16_t dosDate = ((2020 - 1980) << 9) | (2 << 5) | 29; // 2020-02-29
  Bytes localExtra;
  Bytes centralExtra;      // extra fields of the central header (behind any Zip64 field)
  std::string centralName; // non-empty: the central header's name differs from the local one
  uint8_t hostSystem = 0;  // 0 FAT/Windows, 3 Unix
  uint32_t externalAttributes = 0x20;
  bool inCentral = true;         // false: the central directory leaves it out
  bool dataDescriptor = false;   // sizes and CRC 0 in the local header, a descriptor after the data
  uint32_t localPlaceholder = 0; // with a descriptor: what the local CRC-32 and sizes hold instead
  std::string password;          // non-empty: traditional encryption
  bool badCrc = false;           // stores a wrong CRC-32
  // Zip64: the local header's sizes held by a Zip64 field (both, as the format asks of a local header;
  // a data descriptor then holds 64-bit sizes), and the central header's sizes and local header offset.
  bool zip64Local = false;
  bool zip64CentralSizes = false;
  bool zip64CentralOffset = false;
};

// How the end of the archive is written.
struct ZipLayout {
  bool zip64End = false;       // a Zip64 end record and its locator in front of the end record
  bool markEndRecord = false;  // with zip64End: the end record's counts, size and offset hold -1
  bool prefixInOffsets = true; // false: offsets count from the archive's start, not the prefix's
  uint32_t locatorDisks = 1;   // the locator's number of disks
  int64_t locatorShift = 0;    // added to the locator's offset of the Zip64 end record
};

inline uint32_t Crc32(const Bytes &data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; k++)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Where the last (or the first) signature PK third fourth stands in an archive; npos when none does.
inline size_t FindSignature(const Bytes &b, uint8_t third, uint8_t fourth) {
  for (size_t i = b.size() - 4 + 1; i-- > 0;)
    if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == third && b[i + 3] == fourth)
      return i;
  return std::string::npos;
}
inline size_t FirstSignature(const Bytes &b, uint8_t third, uint8_t fourth) {
  for (size_t i = 0; i + 4 <= b.size(); i++)
    if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == third && b[i + 3] == fourth)
      return i;
  return std::string::npos;
}

inline void Put16(Bytes &out, uint32_t v) {
  out.push_back((uint8_t)v);
  out.push_back((uint8_t)(v >> 8));
}
inline void Put32(Bytes &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void Put64(Bytes &out, uint64_t v) {
  Put32(out, (uint32_t)v);
  Put32(out, (uint32_t)(v >> 32));
}
inline void PutSignature(Bytes &out, uint8_t kind) {
  out.push_back('P');
  out.push_back('K');
  out.push_back(kind);
  out.push_back((uint8_t)(kind + 1));
}
inline void PutSignature(Bytes &out, uint8_t third, uint8_t fourth) {
  out.push_back('P');
  out.push_back('K');
  out.push_back(third);
  out.push_back(fourth);
}

// A Zip64 extra field holding the given 64-bit values in order.
inline Bytes Zip64Extra(const std::vector<uint64_t> &values) {
  Bytes e;
  Put16(e, 0x0001);
  Put16(e, (uint32_t)(8 * values.size()));
  for (uint64_t v : values)
    Put64(e, v);
  return e;
}

// The Zip64 end record (a directory of `entries` headers, `size` bytes at `offset`), then its locator
// naming it at `recordOffset`.
inline void PutZip64EndRecords(Bytes &out, uint64_t entries, uint64_t size, uint64_t offset,
                               uint64_t recordOffset, uint32_t disks = 1) {
  PutSignature(out, 6, 6);
  Put64(out, 44);
  Put16(out, 45);
  Put16(out, 45);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, entries);
  Put64(out, entries);
  Put64(out, size);
  Put64(out, offset);
  PutSignature(out, 6, 7);
  Put32(out, 0);
  Put64(out, recordOffset);
  Put32(out, disks);
}

// The traditional cipher, written from the application note for making fixtures.
struct TraditionalCipher {
  uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  static uint32_t CrcByte(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int k = 0; k < 8; k++)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  void Update(uint8_t p) {
    k0 = CrcByte(k0, p);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcByte(k2, (uint8_t)(k1 >> 24));
  }
  uint8_t Stream() const {
    uint32_t t = (k2 & 0xFFFF) | 2;
    return (uint8_t)((t * (t ^ 1)) >> 8);
  }
  explicit TraditionalCipher(const std::string &password) {
    for (unsigned char c : password)
      Update(c);
  }
  uint8_t Encrypt(uint8_t p) {
    uint8_t c = p ^ Stream();
    Update(p);
    return c;
  }
};

inline Bytes NtfsTimeExtra(uint64_t fileTime) {
  Bytes e;
  Put16(e, 0x000A);
  Put16(e, 32);
  Put32(e, 0); // reserved
  Put16(e, 1);
  Put16(e, 24);
  for (int i = 0; i < 3; i++) {
    Put32(e, (uint32_t)fileTime);
    Put32(e, (uint32_t)(fileTime >> 32));
  }
  return e;
}

// The extended timestamp field (0x5455) with the modification time only, as central headers carry it.
inline Bytes UnixTimeExtra(uint32_t seconds) {
  Bytes e;
  Put16(e, 0x5455);
  Put16(e, 5);
  e.push_back(1);
  Put32(e, seconds);
  return e;
}

// The Unicode path field (0x7075): a version, the CRC-32 of the header's raw name, the name in UTF-8.
inline Bytes UnicodePathExtra(const std::string &rawName, const std::string &utf8, uint8_t version = 1) {
  Bytes e;
  Put16(e, 0x7075);
  Put16(e, (uint32_t)(5 + utf8.size()));
  e.push_back(version);
  Put32(e, Crc32(Bytes(rawName.begin(), rawName.end())));
  e.insert(e.end(), utf8.begin(), utf8.end());
  return e;
}

inline Bytes AesExtra(uint8_t strength, uint16_t actualMethod) {
  Bytes e;
  Put16(e, 0x9901);
  Put16(e, 7);
  Put16(e, 2);
  e.push_back('A');
  e.push_back('E');
  e.push_back(strength);
  Put16(e, actualMethod);
  return e;
}

// A local or central header's fields as they are written (sizes and offset as their 32-bit fields hold
// them, -1 where a Zip64 field in `extra` has the value).
struct HeaderFields {
  uint16_t versionMadeBy = 20; // central only: the host system in the high byte
  uint16_t version = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  std::string name;
  Bytes extra;
  uint32_t externalAttributes = 0x20; // central only
  uint32_t localHeaderOffset = 0;     // central only
};

inline void PutHeaderMiddle(Bytes &out, const HeaderFields &h) {
  Put16(out, h.version);
  Put16(out, h.flags);
  Put16(out, h.method);
  Put16(out, h.dosTime);
  Put16(out, h.dosDate);
  Put32(out, h.crc);
  Put32(out, h.compressedSize);
  Put32(out, h.uncompressedSize);
  Put16(out, (uint32_t)h.name.size());
  Put16(out, (uint32_t)h.extra.size());
}

inline void PutLocalHeader(Bytes &out, const HeaderFields &h) {
  PutSignature(out, 3);
  PutHeaderMiddle(out, h);
  out.insert(out.end(), h.name.begin(), h.name.end());
  out.insert(out.end(), h.extra.begin(), h.extra.end());
}

inline void PutCentralHeader(Bytes &out, const HeaderFields &h) {
  PutSignature(out, 1);
  Put16(out, h.versionMadeBy);
  PutHeaderMiddle(out, h);
  Put16(out, 0); // comment length
  Put16(out, 0); // disk
  Put16(out, 0); // internal attributes
  Put32(out, h.externalAttributes);
  Put32(out, h.localHeaderOffset);
  out.insert(out.end(), h.name.begin(), h.name.end());
  out.insert(out.end(), h.extra.begin(), h.extra.end());
}

// The end record; with marked set its counts, size and offset hold -1 (a Zip64 end record has them).
inline void PutEndRecord(Bytes &out, uint32_t entries, uint32_t size, uint32_t offset, bool marked,
                         const std::string &comment = std::string()) {
  PutSignature(out, 5);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, marked ? 0xFFFF : entries);
  Put16(out, marked ? 0xFFFF : entries);
  Put32(out, marked ? 0xFFFFFFFFu : size);
  Put32(out, marked ? 0xFFFFFFFFu : offset);
  Put16(out, (uint32_t)comment.size());
  out.insert(out.end(), comment.begin(), comment.end());
}

// A Deflate stream of one final block with the fixed codes, every byte a literal: the simplest stream
// that Inflate decodes through its code tables and its bit input (not its stored-block copy).
inline Bytes DeflateFixedLiterals(const Bytes &data) {
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  auto emit = [&](uint32_t value, int width) { // value's bits, least significant first
    bits |= value << count;
    count += width;
    while (count >= 8) {
      out.push_back((uint8_t)bits);
      bits >>= 8;
      count -= 8;
    }
  };
  auto emitCode = [&](uint32_t code, int width) { // Huffman codes go most significant bit first
    uint32_t reversed = 0;
    for (int i = 0; i < width; i++)
      reversed |= ((code >> i) & 1) << (width - 1 - i);
    emit(reversed, width);
  };
  emit(1, 1); // final block
  emit(1, 2); // fixed codes
  for (uint8_t b : data) {
    if (b < 144)
      emitCode(0x30 + b, 8);
    else
      emitCode(0x190 + (b - 144), 9);
  }
  emitCode(0, 7); // end of block
  if (count)
    out.push_back((uint8_t)bits);
  return out;
}

inline Bytes BuildZip(const std::vector<ZipEntry> &entries, const std::string &comment = std::string(),
                      const Bytes &prefix = Bytes(), const ZipLayout &layout = ZipLayout()) {
  Bytes out = prefix;
  Bytes central;
  uint16_t centralCount = 0;
  const uint32_t base = layout.prefixInOffsets ? 0 : (uint32_t)prefix.size();
  for (const ZipEntry &e : entries) {
    uint32_t offset = (uint32_t)out.size() - base;
    uint32_t crc = Crc32(e.data) ^ (e.badCrc ? 0x5A5A5A5Au : 0);
    uint16_t flags = e.flags | (e.dataDescriptor ? 8 : 0) | (e.password.empty() ? 0 : 1);
    Bytes body = e.data;
    if (!e.password.empty()) {
      TraditionalCipher cipher(e.password);
      Bytes header(12);
      for (int i = 0; i < 11; i++)
        header[i] = (uint8_t)(0x11 * (i + 3));
      header[11] = (flags & 8) ? (uint8_t)(e.dosTime >> 8) : (uint8_t)(crc >> 24);
      Bytes encrypted;
      for (uint8_t b : header)
        encrypted.push_back(cipher.Encrypt(b));
      for (uint8_t b : e.data)
        encrypted.push_back(cipher.Encrypt(b));
      body = encrypted;
    }
    uint32_t size = (uint32_t)body.size();
    Bytes localExtra = e.localExtra;
    if (e.zip64Local) {
      // Written ahead of a stream, the sizes are 0 in the field too; the descriptor has them.
      Bytes z = e.dataDescriptor ? Zip64Extra({0, 0}) : Zip64Extra({e.data.size(), size});
      localExtra.insert(localExtra.begin(), z.begin(), z.end());
    }
    HeaderFields h;
    h.version = e.zip64Local ? 45 : 20;
    h.flags = flags;
    h.method = e.method;
    h.dosTime = e.dosTime;
    h.dosDate = e.dosDate;
    h.crc = e.dataDescriptor ? e.localPlaceholder : crc;
    h.compressedSize = e.zip64Local ? 0xFFFFFFFFu : e.dataDescriptor ? e.localPlaceholder : size;
    h.uncompressedSize = e.zip64Local       ? 0xFFFFFFFFu
                         : e.dataDescriptor ? e.localPlaceholder
                                            : (uint32_t)e.data.size();
    h.name = e.name;
    h.extra = localExtra;
    PutLocalHeader(out, h);
    out.insert(out.end(), body.begin(), body.end());
    if (e.dataDescriptor) {
      PutSignature(out, 7);
      Put32(out, crc);
      if (e.zip64Local) {
        Put64(out, size);
        Put64(out, e.data.size());
      } else {
        Put32(out, size);
        Put32(out, (uint32_t)e.data.size());
      }
    }
    if (!e.inCentral)
      continue;
    centralCount++;
    std::vector<uint64_t> zip64Values;
    if (e.zip64CentralSizes) {
      zip64Values.push_back(e.data.size());
      zip64Values.push_back(size);
    }
    if (e.zip64CentralOffset)
      zip64Values.push_back(offset);
    h.versionMadeBy = (uint16_t)((e.hostSystem << 8) | 20);
    h.version = 20;
    h.crc = crc;
    h.compressedSize = e.zip64CentralSizes ? 0xFFFFFFFFu : size;
    h.uncompressedSize = e.zip64CentralSizes ? 0xFFFFFFFFu : (uint32_t)e.data.size();
    h.extra = zip64Values.empty() ? Bytes() : Zip64Extra(zip64Values);
    h.extra.insert(h.extra.end(), e.centralExtra.begin(), e.centralExtra.end());
    if (!e.centralName.empty())
      h.name = e.centralName;
    h.externalAttributes = e.externalAttributes;
    h.localHeaderOffset = e.zip64CentralOffset ? 0xFFFFFFFFu : offset;
    PutCentralHeader(central, h);
  }
  uint32_t centralOffset = (uint32_t)out.size() - base;
  out.insert(out.end(), central.begin(), central.end());
  if (layout.zip64End)
    PutZip64EndRecords(out, centralCount, central.size(), centralOffset,
                       (uint64_t)((int64_t)(out.size() - base) + layout.locatorShift), layout.locatorDisks);
  PutEndRecord(out, centralCount, (uint32_t)central.size(), centralOffset,
               layout.zip64End && layout.markEndRecord, comment);
  return out;
}

} // namespace walktest
