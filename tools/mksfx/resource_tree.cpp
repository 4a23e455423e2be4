// The resource directory of a PE image as a tree of three levels (type, name, language) whose leaves
// hold the resources' bytes, read from a resource section and laid out again as one. A section is laid
// out as every directory table first (breadth first), then the data entries, then the names, then each
// resource's data on an 8-byte boundary; the data entries point at their data by RVA.
#include "publisher.h"

#include <algorithm>
#include <functional>

namespace mksfx {

namespace {

enum {
  DIRECTORY_SIZE = 16,
  DIRECTORY_ENTRY_SIZE = 8,
  DATA_ENTRY_SIZE = 16,
  LEVELS = 3,
};
// Set in a name: the name is a string; set in a target: the target is a table.
constexpr uint32_t HIGH_BIT = 0x80000000u;

[[noreturn]] void Malformed(const std::string &why) {
  Fail("the stub's resource directory is malformed: " + why);
}

void NeedBytes(const Bytes &section, uint64_t at, uint64_t size, const char *what) {
  if (at + size > section.size())
    Malformed(std::string(what) + " lies outside the resource section");
}

ResourceDirectory ReadDirectory(const Bytes &section, uint32_t offset, int level, const RvaReader &readRva) {
  NeedBytes(section, offset, DIRECTORY_SIZE, "a directory table");
  ResourceDirectory directory;
  directory.characteristics = U32(section, offset);
  directory.timeDateStamp = U32(section, offset + 4);
  directory.majorVersion = static_cast<uint16_t>(U16(section, offset + 8));
  directory.minorVersion = static_cast<uint16_t>(U16(section, offset + 10));
  uint32_t named = U16(section, offset + 12), count = named + U16(section, offset + 14);
  NeedBytes(section, offset + DIRECTORY_SIZE, static_cast<uint64_t>(count) * DIRECTORY_ENTRY_SIZE,
            "a directory table");
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = offset + DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * i;
    uint32_t nameField = U32(section, at), target = U32(section, at + 4);
    ResourceEntry entry;
    entry.name.named = (nameField & HIGH_BIT) != 0;
    if (entry.name.named != (i < named))
      Malformed("named and numbered entries are out of order");
    if (entry.name.named) {
      uint32_t string = nameField & ~HIGH_BIT;
      NeedBytes(section, string, 2, "a resource name");
      uint32_t length = U16(section, string);
      NeedBytes(section, string + 2, 2ull * length, "a resource name");
      for (uint32_t k = 0; k < length; ++k)
        entry.name.name.push_back(static_cast<char16_t>(U16(section, string + 2 + 2 * k)));
    } else {
      if (nameField > 0xFFFF)
        Malformed("a resource number is above 65535");
      entry.name.id = static_cast<uint16_t>(nameField);
    }
    // Types and names lead to tables; languages lead to data.
    bool subdirectory = (target & HIGH_BIT) != 0;
    if (subdirectory != (level < LEVELS))
      Malformed(level < LEVELS ? "a type or name entry points at data instead of a table"
                               : "the tree is deeper than type, name and language");
    if (subdirectory) {
      entry.directory =
          std::make_unique<ResourceDirectory>(ReadDirectory(section, target & ~HIGH_BIT, level + 1, readRva));
    } else {
      NeedBytes(section, target, DATA_ENTRY_SIZE, "a data entry");
      entry.data = readRva(U32(section, target), U32(section, target + 4));
      entry.codePage = U32(section, target + 8);
    }
    directory.entries.push_back(std::move(entry));
  }
  return directory;
}

// Offsets of every table, data entry and name of a tree laid out as a section, in the order written.
struct Layout {
  std::vector<const ResourceDirectory *> tables; // breadth first
  std::vector<uint32_t> tableOffsets;
  std::vector<const ResourceEntry *> leaves;
  std::vector<const ResourceEntry *> namedEntries;
  uint32_t dataEntriesStart = 0, namesStart = 0, dataStart = 0;
};

uint32_t Align(uint32_t n, uint32_t to) { return (n + to - 1) & ~(to - 1); }

} // namespace

ResourceEntry *ResourceDirectory::Find(uint16_t id) {
  for (ResourceEntry &e : entries)
    if (!e.name.named && e.name.id == id)
      return &e;
  return nullptr;
}

ResourceEntry &ResourceDirectory::InsertId(uint16_t id) {
  auto at = std::find_if(entries.begin(), entries.end(),
                         [&](const ResourceEntry &e) { return !e.name.named && e.name.id > id; });
  ResourceEntry entry;
  entry.name.id = id;
  return *entries.insert(at, std::move(entry));
}

ResourceDirectory ParseResourceDirectory(const Bytes &section, const RvaReader &readRva) {
  return ReadDirectory(section, 0, 1, readRva);
}

Bytes BuildResourceSection(const ResourceDirectory &root, uint32_t sectionRva) {
  Layout layout;
  layout.tables.push_back(&root);
  uint32_t offset = 0;
  for (size_t i = 0; i < layout.tables.size(); ++i) {
    const ResourceDirectory *table = layout.tables[i];
    layout.tableOffsets.push_back(offset);
    offset += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * static_cast<uint32_t>(table->entries.size());
    for (const ResourceEntry &e : table->entries) {
      if (e.directory)
        layout.tables.push_back(e.directory.get());
      else
        layout.leaves.push_back(&e);
      if (e.name.named)
        layout.namedEntries.push_back(&e);
    }
  }
  layout.dataEntriesStart = offset;
  layout.namesStart = offset + DATA_ENTRY_SIZE * static_cast<uint32_t>(layout.leaves.size());
  uint32_t namesEnd = layout.namesStart;
  for (const ResourceEntry *e : layout.namedEntries)
    namesEnd += 2 + 2 * static_cast<uint32_t>(e->name.name.size());
  layout.dataStart = Align(namesEnd, 8);

  uint64_t size = layout.dataStart;
  for (const ResourceEntry *leaf : layout.leaves)
    size = Align(static_cast<uint32_t>(size), 8) + leaf->data.size();
  if (size > 0x7FFFFFFF)
    Fail("the resources would exceed 2 GiB");
  Bytes out(static_cast<size_t>(size), 0);

  // Where each subdirectory's table and each leaf's data entry went, found by their addresses.
  auto tableOffset = [&](const ResourceDirectory *d) {
    size_t index = std::find(layout.tables.begin(), layout.tables.end(), d) - layout.tables.begin();
    return layout.tableOffsets[index];
  };
  auto leafIndex = [&](const ResourceEntry *e) {
    return static_cast<uint32_t>(std::find(layout.leaves.begin(), layout.leaves.end(), e) -
                                 layout.leaves.begin());
  };
  uint32_t nameAt = layout.namesStart;
  for (size_t i = 0; i < layout.tables.size(); ++i) {
    const ResourceDirectory *table = layout.tables[i];
    uint32_t at = layout.tableOffsets[i];
    uint32_t named = static_cast<uint32_t>(
        std::count_if(table->entries.begin(), table->entries.end(), [](auto &e) { return e.name.named; }));
    PutU32(out, at, table->characteristics);
    PutU32(out, at + 4, table->timeDateStamp);
    PutU16(out, at + 8, table->majorVersion);
    PutU16(out, at + 10, table->minorVersion);
    PutU16(out, at + 12, named);
    PutU16(out, at + 14, static_cast<uint32_t>(table->entries.size()) - named);
    at += DIRECTORY_SIZE;
    for (const ResourceEntry &e : table->entries) {
      if (e.name.named) {
        PutU32(out, at, HIGH_BIT | nameAt);
        PutU16(out, nameAt, static_cast<uint32_t>(e.name.name.size()));
        for (size_t k = 0; k < e.name.name.size(); ++k)
          PutU16(out, nameAt + 2 + 2 * k, e.name.name[k]);
        nameAt += 2 + 2 * static_cast<uint32_t>(e.name.name.size());
      } else {
        PutU32(out, at, e.name.id);
      }
      if (e.directory)
        PutU32(out, at + 4, HIGH_BIT | tableOffset(e.directory.get()));
      else
        PutU32(out, at + 4, layout.dataEntriesStart + DATA_ENTRY_SIZE * leafIndex(&e));
      at += DIRECTORY_ENTRY_SIZE;
    }
  }
  uint32_t dataAt = layout.dataStart;
  for (size_t i = 0; i < layout.leaves.size(); ++i) {
    const ResourceEntry *leaf = layout.leaves[i];
    dataAt = Align(dataAt, 8);
    uint32_t entry = layout.dataEntriesStart + DATA_ENTRY_SIZE * static_cast<uint32_t>(i);
    PutU32(out, entry, sectionRva + dataAt);
    PutU32(out, entry + 4, static_cast<uint32_t>(leaf->data.size()));
    PutU32(out, entry + 8, leaf->codePage);
    std::copy(leaf->data.begin(), leaf->data.end(), out.begin() + dataAt);
    dataAt += static_cast<uint32_t>(leaf->data.size());
  }
  return out;
}

} // namespace mksfx
