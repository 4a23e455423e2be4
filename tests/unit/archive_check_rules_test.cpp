// The archive check's rules without a file: its CRC-32, where the covered bytes end in a signed file (the
// security directory of the PE headers), and the zero bytes in front of a certificate table that may be a
// signing tool's alignment padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/archive_check.h"
#include "pe_image.h"

namespace {

DWORD Crc(const std::vector<BYTE> &data) {
  static DWORD table[256];
  BuildArchiveCrcTable(table);
  return ~UpdateArchiveCrcRegister(table, 0xFFFFFFFFu, data.data(), (DWORD)data.size());
}

std::vector<BYTE> Text(const char *text) { return std::vector<BYTE>(text, text + strlen(text)); }

TEST(ArchiveCheckCrc, IsTheCrc32OfZipArchives) {
  EXPECT_EQ(Crc(Text("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc({}), 0u);
  EXPECT_EQ(Crc(Text("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  // Block by block gives the same as all at once.
  static DWORD table[256];
  BuildArchiveCrcTable(table);
  std::vector<BYTE> data(5000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (BYTE)(i * 131 + (i >> 7));
  DWORD reg = 0xFFFFFFFFu;
  for (size_t at = 0; at < data.size(); at += 2048)
    reg = UpdateArchiveCrcRegister(table, reg, data.data() + at,
                                   (DWORD)std::min<size_t>(2048, data.size() - at));
  EXPECT_EQ(~reg, Crc(data));
}

// PE headers whose security directory holds the given table offset and size.
std::vector<uint8_t> Headers(uint32_t tableStart, uint32_t tableSize, uint32_t directories = 16,
                             uint16_t magic = 0x10B) {
  sfxtest::PeImageSpec layout;
  layout.sections = {{".text", 0x200, 0x200}};
  layout.optionalMagic = magic;
  std::vector<uint8_t> image = sfxtest::MakePeImage(layout);
  size_t optional = layout.peOffset + 24;
  sfxtest::PutLe(image, optional + 92, directories, 4);
  sfxtest::PutLe(image, optional + 96 + 4 * 8, tableStart, 4);
  sfxtest::PutLe(image, optional + 96 + 4 * 8 + 4, tableSize, 4);
  return image;
}

TEST(ArchiveCheckEnd, StopsAtACertificateTableThatEndsTheFile) {
  const DWORD start = 0x800, size = 0x3000;
  struct Case {
    const char *what;
    std::vector<uint8_t> headers;
    DWORD expected;
  } cases[] = {
      {"no table", Headers(0, 0), size},
      {"table ending exactly at the end of the file", Headers(0x2800, 0x800), 0x2800},
      {"table that is the whole payload", Headers(start, size - start), start},
      {"table ending before the end of the file (bytes appended behind it)", Headers(0x2800, 0x7F8), size},
      {"table reaching past the end of the file", Headers(0x2800, 0x808), size},
      {"table beginning in front of the payload (in the settings block)",
       Headers(start - 8, size - start + 8), size},
      {"table beyond the end of the file", Headers(size + 8, 8), size},
      {"empty table at the end", Headers(size, 0), size},
      {"offset and size that wrap around 32 bits", Headers(0x2800, 0xFFFFD800u + 0x800), size},
      {"image without the security directory (four directories)", Headers(0x2800, 0x800, 4), size},
      {"not a 32-bit image's optional header", Headers(0x2800, 0x800, 16, 0x20B), size},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArchiveCheckEnd(c.headers.data(), size, start), c.expected);
  }
}

TEST(ArchivePaddingStart, UpToSevenBytesInFrontOfAnAlignedTable) {
  const DWORD start = 1000;
  EXPECT_EQ(ArchivePaddingStart(start, 5000, 5000), 5000u) << "no table";
  EXPECT_EQ(ArchivePaddingStart(start, 4096, 5000), 4089u);
  EXPECT_EQ(ArchivePaddingStart(start, 4097, 5000), 4097u) << "a table off the 8-byte grid has no padding";
  EXPECT_EQ(ArchivePaddingStart(start, 1000, 5000), 1000u) << "never in front of the payload";
  EXPECT_EQ(ArchivePaddingStart(start, 1008, 5000), 1001u);
  EXPECT_EQ(ArchivePaddingStart(1003, 1008, 5000), 1003u);
}

// The payload, then zero padding up to the table: the CRC-32 stored for the payload alone is accepted.
TEST(FinishArchiveCrc, AcceptsTheCrcInFrontOfZeroPaddingOnly) {
  static DWORD table[256];
  BuildArchiveCrcTable(table);
  std::vector<BYTE> payload = Text("payload bytes ending in zeros");
  payload.push_back(0);
  payload.push_back(0);
  DWORD stored = Crc(payload);
  for (size_t padding = 0; padding < 8; ++padding) {
    SCOPED_TRACE(padding);
    std::vector<BYTE> covered = payload;
    covered.insert(covered.end(), padding, 0);
    // The last 7 bytes go through FinishArchiveCrc, the rest through the register as the check reads.
    size_t tailAt = covered.size() - 7;
    DWORD reg = UpdateArchiveCrcRegister(table, 0xFFFFFFFFu, covered.data(), (DWORD)tailAt);
    EXPECT_EQ(FinishArchiveCrc(table, reg, covered.data() + tailAt, 7, stored), stored);
    // A non-zero byte among the padding is not padding: the whole range counts, which mismatches.
    if (padding > 0) {
      std::vector<BYTE> changed = covered;
      changed[changed.size() - 1 - (padding - 1) / 2] = 0x01;
      DWORD whole = Crc(changed);
      EXPECT_EQ(FinishArchiveCrc(table, reg, changed.data() + tailAt, 7, stored), whole);
      EXPECT_NE(whole, stored);
    }
  }
  // Without a stored value that matches, the CRC-32 of every byte is the answer.
  std::vector<BYTE> covered = payload;
  covered.insert(covered.end(), 3, 0);
  DWORD reg = UpdateArchiveCrcRegister(table, 0xFFFFFFFFu, covered.data(), (DWORD)covered.size() - 7);
  EXPECT_EQ(FinishArchiveCrc(table, reg, covered.data() + covered.size() - 7, 7, 0x12345678u), Crc(covered));
}

} // namespace
