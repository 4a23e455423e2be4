// The stub's PE image with its resource section rebuilt: the section's new size moves every section
// behind it in the file and in memory, and with them the directory entries, the image size and the
// initialised-data size. Only a layout whose moved parts can be moved soundly is rebuilt: the resource
// directory begins a section of its own, and the sections behind it hold nothing but the base relocation
// table, which nothing addresses but its directory entry and whose entries name places in front of the
// resources. Anything else is refused, before anything is written.
#include "publisher.h"

#include <algorithm>

namespace mksfx {

namespace {

enum {
  FILE_HEADER_SIZE = 20,
  OPTIONAL_HEADER = 24, // behind the PE offset: signature and file header
  INITIALIZED_DATA_SIZE = 8,
  IMAGE_BASE = 28,
  SECTION_ALIGNMENT = 32,
  FILE_ALIGNMENT = 36,
  IMAGE_SIZE = 56,
  CHECKSUM = 64,
  DIRECTORY_COUNT = 92,
  DIRECTORIES = 96,
  SECTION_TABLE = 248,
  SECTION_HEADER_SIZE = 40,
  MAX_DIRECTORIES = 16,
  RESOURCE_DIRECTORY = 2,
  SECURITY_DIRECTORY = 4,
  RELOCATION_DIRECTORY = 5,
  DEBUG_DIRECTORY = 6,
  DEBUG_ENTRY_SIZE = 28,
  SECTION_CODE = 0x20,
  SECTION_INITIALIZED_DATA = 0x40,
  SECTION_EXECUTE = 0x20000000,
  RELOCATION_NONE = 0,
  RELOCATION_HIGHLOW = 3,
};

uint64_t AlignUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

struct Section {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
  size_t header;
  // The end of the section in memory, as the loader maps it.
  uint64_t MemoryEnd(uint32_t alignment) const {
    return AlignUp(static_cast<uint64_t>(virtualAddress) + std::max(virtualSize, rawSize), alignment);
  }
  bool HoldsRva(uint64_t rva, uint32_t alignment) const {
    return rva >= virtualAddress && rva < MemoryEnd(alignment);
  }
};

struct Pe {
  size_t optional = 0;
  uint32_t imageBase = 0, sectionAlignment = 0, fileAlignment = 0, imageSize = 0, directoryCount = 0;
  std::vector<Section> sections;
  uint32_t DirectoryRva(uint32_t i) const;
  uint32_t DirectorySize(uint32_t i) const;
  const Bytes *image = nullptr;
};

uint32_t Pe::DirectoryRva(uint32_t i) const {
  return i < directoryCount ? U32(*image, optional + DIRECTORIES + 8 * i) : 0;
}
uint32_t Pe::DirectorySize(uint32_t i) const {
  return i < directoryCount ? U32(*image, optional + DIRECTORIES + 8 * i + 4) : 0;
}

bool PowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The headers and section table of an image that CheckPeImage accepted.
Pe ReadPe(const Bytes &image, const std::string &what) {
  CheckPeImage(image, what);
  Pe pe;
  pe.image = &image;
  uint32_t peOffset = U32(image, 0x3C);
  pe.optional = peOffset + OPTIONAL_HEADER;
  pe.imageBase = U32(image, pe.optional + IMAGE_BASE);
  pe.sectionAlignment = U32(image, pe.optional + SECTION_ALIGNMENT);
  pe.fileAlignment = U32(image, pe.optional + FILE_ALIGNMENT);
  pe.imageSize = U32(image, pe.optional + IMAGE_SIZE);
  pe.directoryCount = U32(image, pe.optional + DIRECTORY_COUNT);
  if (pe.directoryCount > MAX_DIRECTORIES)
    Fail(what + ": the image's directory count is not that of a loadable image");
  uint32_t count = U16(image, peOffset + 6);
  for (uint32_t i = 0; i < count; ++i) {
    size_t h = peOffset + SECTION_TABLE + SECTION_HEADER_SIZE * i;
    Section s;
    s.name.assign(reinterpret_cast<const char *>(&image[h]), 8);
    s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
    s.virtualSize = U32(image, h + 8);
    s.virtualAddress = U32(image, h + 12);
    s.rawSize = U32(image, h + 16);
    s.rawPointer = U32(image, h + 20);
    s.characteristics = U32(image, h + 36);
    s.header = h;
    pe.sections.push_back(s);
  }
  return pe;
}

// The bytes at an RVA, from the raw data of the section that holds them.
Bytes ReadRva(const Pe &pe, uint32_t rva, uint32_t size, const std::string &what) {
  for (const Section &s : pe.sections) {
    if (rva < s.virtualAddress || static_cast<uint64_t>(rva) + size > s.virtualAddress + s.rawSize)
      continue;
    size_t at = s.rawPointer + (rva - s.virtualAddress);
    if (at + size > pe.image->size())
      break;
    return Bytes(pe.image->begin() + static_cast<std::ptrdiff_t>(at),
                 pe.image->begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  Fail(what + ": " + std::to_string(size) + " bytes at RVA " + Hex32(rva) +
       " do not lie in the raw data of one section");
}

size_t ResourceSectionIndex(const Pe &pe, const std::string &what) {
  uint32_t rva = pe.DirectoryRva(RESOURCE_DIRECTORY);
  for (size_t i = 0; i < pe.sections.size(); ++i)
    if (pe.sections[i].virtualAddress == rva && pe.sections[i].rawSize != 0)
      return i;
  Fail(what + ": the resource directory does not begin a section of its own");
}

const char *DirectoryName(uint32_t i) {
  static const char *const NAMES[MAX_DIRECTORIES] = {
      "export table",         "import table",       "resource table", "exception table",
      "certificate table",    "relocation table",   "debug data",     "architecture data",
      "global pointer",       "TLS table",          "load config",    "bound import table",
      "import address table", "delay import table", "CLR header",     "reserved directory"};
  return NAMES[i];
}

// Everything that must stay where it is when the resource section and what lies behind it move: every
// directory but the resources' own and the relocation table, every relocated place and every address
// the relocations adjust, and the debug data's file offsets.
void CheckMovable(const Pe &pe, size_t resource, const std::string &what) {
  const Section &r = pe.sections[resource];
  const uint32_t moving = r.virtualAddress; // from here on, everything moves or is rebuilt
  for (size_t i = resource + 1; i < pe.sections.size(); ++i) {
    const Section &s = pe.sections[i];
    bool relocations = pe.DirectoryRva(RELOCATION_DIRECTORY) == s.virtualAddress &&
                       pe.DirectorySize(RELOCATION_DIRECTORY) != 0 &&
                       (s.characteristics & (SECTION_CODE | SECTION_EXECUTE)) == 0;
    if (!relocations)
      Fail(what + ": the section " + s.name +
           " lies behind the resource section; mksfx can move only the base relocation table there");
  }
  if (pe.DirectoryRva(SECURITY_DIRECTORY) != 0 || pe.DirectorySize(SECURITY_DIRECTORY) != 0)
    Fail(what + ": the stub is signed; sign the finished self-extracting file instead");
  for (uint32_t i = 0; i < pe.directoryCount; ++i) {
    if (i == RESOURCE_DIRECTORY || i == RELOCATION_DIRECTORY || i == SECURITY_DIRECTORY)
      continue;
    if (pe.DirectorySize(i) != 0 && pe.DirectoryRva(i) >= moving)
      Fail(what + ": its " + DirectoryName(i) +
           " lies in or behind the resource section, which mksfx rebuilds");
  }
  uint32_t debugRva = pe.DirectoryRva(DEBUG_DIRECTORY), debugSize = pe.DirectorySize(DEBUG_DIRECTORY);
  if (debugSize != 0) {
    Bytes debug = ReadRva(pe, debugRva, debugSize, what);
    for (size_t at = 0; at + DEBUG_ENTRY_SIZE <= debug.size(); at += DEBUG_ENTRY_SIZE)
      if (U32(debug, at + 24) >= r.rawPointer)
        Fail(what + ": its debug data lies in the file behind the resource section");
  }
  uint32_t relocationSize = pe.DirectorySize(RELOCATION_DIRECTORY);
  if (relocationSize == 0)
    return;
  Bytes table = ReadRva(pe, pe.DirectoryRva(RELOCATION_DIRECTORY), relocationSize, what);
  for (size_t block = 0; block + 8 <= table.size();) {
    uint32_t page = U32(table, block), size = U32(table, block + 4);
    if (size < 8 || size % 2 != 0 || block + size > table.size())
      Fail(what + ": its base relocation table is malformed");
    for (size_t at = block + 8; at + 2 <= block + size; at += 2) {
      uint32_t entry = U16(table, at), type = entry >> 12, place = page + (entry & 0xFFF);
      if (type == RELOCATION_NONE)
        continue;
      if (type != RELOCATION_HIGHLOW)
        Fail(what + ": its base relocation table holds a relocation of type " + std::to_string(type) +
             ", which a 32-bit image does not use");
      if (place + 4 > moving)
        Fail(what + ": a relocated address lies in or behind the resource section (RVA " + Hex32(place) +
             ")");
      uint32_t target = U32(ReadRva(pe, place, 4, what), 0) - pe.imageBase;
      if (target >= moving && target < pe.imageSize)
        Fail(what + ": the code addresses the resource section or what lies behind it (RVA " + Hex32(target) +
             ")");
    }
    block += size;
  }
}

} // namespace

uint32_t PeChecksumOffset(const Bytes &image) { return U32(image, 0x3C) + OPTIONAL_HEADER + CHECKSUM; }

std::optional<ResourceDirectory> ReadImageResources(const Bytes &image, const std::string &what) {
  Pe pe = ReadPe(image, what);
  if (pe.DirectoryRva(RESOURCE_DIRECTORY) == 0 || pe.DirectorySize(RESOURCE_DIRECTORY) == 0)
    return std::nullopt;
  const Section &r = pe.sections[ResourceSectionIndex(pe, what)];
  Bytes section = ReadRva(pe, r.virtualAddress, r.rawSize, what);
  return ParseResourceDirectory(section,
                                [&](uint32_t rva, uint32_t size) { return ReadRva(pe, rva, size, what); });
}

Bytes ReplaceResourceSection(const Bytes &image, const ResourceDirectory &root, const std::string &what) {
  Pe pe = ReadPe(image, what);
  if (pe.DirectoryRva(RESOURCE_DIRECTORY) == 0)
    Fail(what + ": has no resources to rebuild");
  if (!PowerOfTwo(pe.sectionAlignment) || !PowerOfTwo(pe.fileAlignment) ||
      pe.fileAlignment > pe.sectionAlignment)
    Fail(what + ": the image's alignments are not those of a loadable image");
  size_t resource = ResourceSectionIndex(pe, what);
  for (size_t i = 1; i < pe.sections.size(); ++i) {
    const Section &a = pe.sections[i - 1], &b = pe.sections[i];
    if (b.virtualAddress < a.MemoryEnd(pe.sectionAlignment) ||
        (a.rawSize != 0 && b.rawSize != 0 && b.rawPointer < a.rawPointer + a.rawSize))
      Fail(what + ": its sections are not laid out in ascending order in memory and in the file");
  }
  for (size_t i = 0; i < resource; ++i)
    if (pe.sections[i].rawSize != 0 &&
        pe.sections[i].rawPointer + pe.sections[i].rawSize > pe.sections[resource].rawPointer)
      Fail(what + ": a section in front of the resources ends behind their start in the file");
  CheckMovable(pe, resource, what);

  const Section &r = pe.sections[resource];
  Bytes content = BuildResourceSection(root, r.virtualAddress);
  const uint32_t newVirtualSize = static_cast<uint32_t>(content.size());
  const uint64_t newRawSize = AlignUp(newVirtualSize, pe.fileAlignment);
  const int64_t rawShift = static_cast<int64_t>(newRawSize) - r.rawSize;
  const int64_t memoryShift =
      static_cast<int64_t>(
          AlignUp(static_cast<uint64_t>(r.virtualAddress) + newRawSize, pe.sectionAlignment)) -
      static_cast<int64_t>(r.MemoryEnd(pe.sectionAlignment));
  if (image.size() + rawShift > 0x7FFFFFFF || pe.imageSize + memoryShift > 0x7FFFFFFF)
    Fail(what + ": the resources make the image too large");

  Bytes out(image.begin(), image.begin() + r.rawPointer);
  out.insert(out.end(), content.begin(), content.end());
  out.resize(r.rawPointer + newRawSize, 0);
  out.insert(out.end(), image.begin() + r.rawPointer + r.rawSize, image.end());

  PutU32(out, r.header + 8, newVirtualSize);
  PutU32(out, r.header + 16, static_cast<uint32_t>(newRawSize));
  for (size_t i = resource + 1; i < pe.sections.size(); ++i) {
    const Section &s = pe.sections[i];
    PutU32(out, s.header + 12, static_cast<uint32_t>(s.virtualAddress + memoryShift));
    if (s.rawSize != 0)
      PutU32(out, s.header + 20, static_cast<uint32_t>(s.rawPointer + rawShift));
  }
  const size_t directories = pe.optional + DIRECTORIES;
  PutU32(out, directories + 8 * RESOURCE_DIRECTORY + 4, newVirtualSize);
  if (pe.DirectorySize(RELOCATION_DIRECTORY) != 0 && pe.DirectoryRva(RELOCATION_DIRECTORY) > r.virtualAddress)
    PutU32(out, directories + 8 * RELOCATION_DIRECTORY,
           static_cast<uint32_t>(pe.DirectoryRva(RELOCATION_DIRECTORY) + memoryShift));
  const Section &last = pe.sections.back();
  uint64_t lastAddress = last.virtualAddress + (&last == &r ? 0 : memoryShift);
  uint32_t lastSize = &last == &r ? newVirtualSize : std::max(last.virtualSize, last.rawSize);
  PutU32(out, pe.optional + IMAGE_SIZE,
         static_cast<uint32_t>(AlignUp(lastAddress + lastSize, pe.sectionAlignment)));
  if (r.characteristics & SECTION_INITIALIZED_DATA)
    PutU32(out, pe.optional + INITIALIZED_DATA_SIZE,
           static_cast<uint32_t>(U32(image, pe.optional + INITIALIZED_DATA_SIZE) + rawShift));
  PutU32(out, pe.optional + CHECKSUM, 0);

  uint32_t overlay = CheckPeImage(out, what + " with the new resources");
  if (overlay != out.size())
    Fail(what + ": the rebuilt image does not end where its sections end");
  return out;
}

void PeChecksum::Add(const uint8_t *data, size_t length) {
  for (size_t i = 0; i < length; ++i, ++at_) {
    // The two words of the checksum field count as zero.
    uint8_t byte = at_ >= field_ && at_ < field_ + 4 ? 0 : data[i];
    if ((at_ & 1) == 0) {
      pendingByte_ = byte;
    } else {
      sum_ += static_cast<uint32_t>(pendingByte_) | (static_cast<uint32_t>(byte) << 8);
      pendingByte_ = -1;
    }
  }
}

uint32_t PeChecksum::Finish() const {
  // The words are added with the carry folded back in (ones' complement); folding the whole sum at the
  // end gives the same value as folding after every word.
  uint64_t sum = sum_ + (pendingByte_ >= 0 ? static_cast<uint32_t>(pendingByte_) : 0);
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + at_);
}

} // namespace mksfx
