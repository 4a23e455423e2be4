// What a publisher changes in the copied stub, and what --info shows of it: the program icon (group icon
// 100 and its images), the version resource's texts and numbers, and the execution level the manifest
// asks for. The stub's other resources are kept byte for byte; the resource section is then rebuilt and
// the image laid out again (pe_layout.cpp).
#include "publisher.h"

#include <algorithm>
#include <set>

namespace mksfx {

namespace {

enum {
  PROGRAM_ICON = 100,
  GROUP_HEADER_SIZE = 6,
  GROUP_ENTRY_SIZE = 14,
};

// The image numbers a group icon names (every entry's last two bytes).
std::vector<uint16_t> GroupImageIds(const Bytes &group) {
  std::vector<uint16_t> ids;
  if (group.size() < GROUP_HEADER_SIZE)
    return ids;
  uint32_t count = U16(group, 4);
  for (uint32_t i = 0; i < count && GROUP_HEADER_SIZE + GROUP_ENTRY_SIZE * (i + 1) <= group.size(); ++i)
    ids.push_back(static_cast<uint16_t>(U16(group, GROUP_HEADER_SIZE + GROUP_ENTRY_SIZE * i + 12)));
  return ids;
}

// Every leaf (language) of every name of a type.
template <typename Visit> void ForEachLeaf(ResourceEntry *type, Visit visit) {
  if (type == nullptr || !type->directory)
    return;
  for (ResourceEntry &name : type->directory->entries)
    if (name.directory)
      for (ResourceEntry &language : name.directory->entries)
        visit(name, language);
}

ResourceEntry &TypeDirectory(ResourceDirectory &root, uint16_t type) {
  ResourceEntry *entry = root.Find(type);
  if (entry == nullptr) {
    entry = &root.InsertId(type);
    entry->directory = std::make_unique<ResourceDirectory>();
  }
  return *entry;
}

// Group icon 100 and its images become the publisher's. The images only group 100 used are dropped;
// the new ones take the lowest numbers no other image has.
void ReplaceProgramIcon(ResourceDirectory &root, const std::vector<IconImage> &images) {
  ResourceEntry &groups = TypeDirectory(root, RT_GROUP_ICON_TYPE);
  ResourceEntry &icons = TypeDirectory(root, RT_ICON_TYPE);
  std::set<uint16_t> oldIds, keptIds;
  uint16_t language = 0;
  uint32_t codePage = 0;
  bool haveLanguage = false;
  ForEachLeaf(&groups, [&](ResourceEntry &name, ResourceEntry &leaf) {
    bool program = !name.name.named && name.name.id == PROGRAM_ICON;
    if (program && !haveLanguage) {
      language = leaf.name.id;
      codePage = leaf.codePage;
      haveLanguage = true;
    }
    for (uint16_t id : GroupImageIds(leaf.data))
      (program ? oldIds : keptIds).insert(id);
  });
  auto &iconEntries = icons.directory->entries;
  iconEntries.erase(std::remove_if(iconEntries.begin(), iconEntries.end(),
                                   [&](const ResourceEntry &e) {
                                     return !e.name.named && oldIds.count(e.name.id) &&
                                            !keptIds.count(e.name.id);
                                   }),
                    iconEntries.end());

  Bytes group;
  AppendU16(group, 0);
  AppendU16(group, 1);
  AppendU16(group, static_cast<uint32_t>(images.size()));
  uint32_t next = 1;
  for (const IconImage &image : images) {
    while (icons.directory->Find(static_cast<uint16_t>(next)) != nullptr)
      ++next;
    if (next > 0xFFFF)
      Fail("the icon has more images than the stub has free numbers for");
    ResourceEntry &name = icons.directory->InsertId(static_cast<uint16_t>(next));
    name.directory = std::make_unique<ResourceDirectory>();
    ResourceEntry &leaf = name.directory->InsertId(language);
    leaf.data = image.data;
    leaf.codePage = codePage;
    group.push_back(image.width);
    group.push_back(image.height);
    group.push_back(image.colorCount);
    group.push_back(image.reserved);
    AppendU16(group, image.planes);
    AppendU16(group, image.bitCount);
    AppendU32(group, static_cast<uint32_t>(image.data.size()));
    AppendU16(group, next);
  }

  ResourceEntry *program = groups.directory->Find(PROGRAM_ICON);
  if (program == nullptr) {
    program = &groups.directory->InsertId(PROGRAM_ICON);
    program->directory = std::make_unique<ResourceDirectory>();
  }
  program->directory->entries.clear();
  ResourceEntry &leaf = program->directory->InsertId(language);
  leaf.data = std::move(group);
  leaf.codePage = codePage;
}

void ReplaceVersion(ResourceDirectory &root, const std::vector<VersionEdit> &edits, const std::string &what) {
  bool found = false;
  ForEachLeaf(root.Find(RT_VERSION_TYPE), [&](ResourceEntry &, ResourceEntry &leaf) {
    leaf.data = RewriteVersionResource(leaf.data, edits);
    found = true;
  });
  if (!found)
    Fail(what + ": has no version resource to put the version information in");
}

// Every manifest of the image asks for elevation (there is one, number 1, language neutral).
void RequireAdministrator(ResourceDirectory &root, const std::string &what) {
  bool found = false;
  ForEachLeaf(root.Find(RT_MANIFEST_TYPE), [&](ResourceEntry &, ResourceEntry &leaf) {
    leaf.data = WithExecutionLevel(leaf.data, "requireAdministrator", what);
    found = true;
  });
  if (!found)
    Fail(what + ": has no manifest to ask for elevation in");
}

std::string VersionText(const uint16_t numbers[4]) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
         "." + std::to_string(numbers[3]);
}

const Bytes *FirstLeaf(ResourceEntry *name) {
  if (name == nullptr || !name->directory || name->directory->entries.empty())
    return nullptr;
  return &name->directory->entries.front().data;
}

} // namespace

#ifdef _WIN32
std::u16string ToUtf16(const NativeString &text, const std::string &) {
  return std::u16string(text.begin(), text.end());
}
#else
std::u16string ToUtf16(const NativeString &text, const std::string &option) {
  std::u16string out;
  for (wchar_t c : ToFieldText(text, option).units) {
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}
#endif

std::string Utf16ToUtf8(const std::u16string &text) {
  // WideToUtf8 takes the platform's wide characters: UTF-16 units on Windows, code points on Linux.
  std::wstring wide;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (sizeof(wchar_t) == 4 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    wide.push_back(static_cast<wchar_t>(c));
  }
  return WideToUtf8(wide.c_str());
}

Bytes CustomizeStub(const Bytes &stub, const PublisherOptions &options, const std::string &what) {
  // The publisher's inputs are checked before the stub is taken apart.
  std::vector<IconImage> icon;
  if (options.icon)
    icon = ReadIconFile(*options.icon);
  std::vector<VersionEdit> edits = ParseVersionEdits(options.versionInfo);
  std::optional<ResourceDirectory> resources = ReadImageResources(stub, what);
  if (!resources)
    Fail(what + ": has no resources to put the icon, the version information or the manifest in");
  if (options.icon)
    ReplaceProgramIcon(*resources, icon);
  if (!edits.empty())
    ReplaceVersion(*resources, edits, what);
  if (options.admin)
    RequireAdministrator(*resources, what);
  Bytes image = ReplaceResourceSection(stub, *resources, what);
  int64_t signature = FindLocalHeaderSignature(image.data(), image.size());
  if (signature >= 0)
    Fail("the icon or the version texts put the bytes 50 4B 03 04 into the stub's resources (at offset " +
         std::to_string(signature) + "), which the stub would take for an entry; change them");
  return image;
}

void WriteOutputChecksum(OutputFile &out, const Bytes &image) {
  const uint32_t field = PeChecksumOffset(image);
  PeChecksum checksum(field);
  Bytes buffer(1 << 20);
  for (uint64_t at = 0; at < out.size();) {
    size_t n = out.ReadAt(at, buffer.data(), buffer.size());
    checksum.Add(buffer.data(), n);
    at += n;
  }
  Bytes value;
  AppendU32(value, checksum.Finish());
  out.WriteAt(field, value);
}

void PrintPublisherInfo(const Bytes &image, const std::string &what) {
  std::optional<ResourceDirectory> resources;
  try {
    resources = ReadImageResources(image, what);
  } catch (const Failure &failure) {
    // The settings block above is still worth seeing.
    std::printf("resources: cannot be read: %s\n", failure.message.c_str());
    return;
  }
  if (!resources) {
    std::printf("program icon: none\nversion: none\n");
    return;
  }
  ResourceEntry *groups = resources->Find(RT_GROUP_ICON_TYPE);
  ResourceEntry *icons = resources->Find(RT_ICON_TYPE);
  const Bytes *group =
      groups && groups->directory ? FirstLeaf(groups->directory->Find(PROGRAM_ICON)) : nullptr;
  if (group == nullptr || group->size() < GROUP_HEADER_SIZE) {
    std::printf("program icon: none\n");
  } else {
    std::string text;
    uint32_t count = U16(*group, 4);
    for (uint32_t i = 0; i < count && GROUP_HEADER_SIZE + GROUP_ENTRY_SIZE * (i + 1) <= group->size(); ++i) {
      size_t e = GROUP_HEADER_SIZE + GROUP_ENTRY_SIZE * i;
      const Bytes *data = icons && icons->directory
                              ? FirstLeaf(icons->directory->Find(static_cast<uint16_t>(U16(*group, e + 12))))
                              : nullptr;
      bool png = data != nullptr && data->size() >= 4 && (*data)[0] == 0x89 && (*data)[1] == 'P' &&
                 (*data)[2] == 'N' && (*data)[3] == 'G';
      text += (i ? ", " : "") + IconSizeText((*group)[e], (*group)[e + 1]) + " " +
              std::to_string(U16(*group, e + 6)) + "-bit" + (png ? " PNG" : "") + (data ? "" : " (missing)");
    }
    std::printf("program icon: %s\n", text.c_str());
  }
  ResourceEntry *manifests = resources->Find(RT_MANIFEST_TYPE);
  const Bytes *manifest = manifests && manifests->directory && !manifests->directory->entries.empty()
                              ? FirstLeaf(&manifests->directory->entries.front())
                              : nullptr;
  std::optional<std::string> level = manifest ? ManifestExecutionLevel(*manifest) : std::nullopt;
  if (!level)
    std::printf("execution level: none (%s)\n", manifest ? "the manifest names none" : "no manifest");
  else
    std::printf("execution level: %s%s\n", level->c_str(),
                *level == "requireAdministrator" ? " (asks for elevation)" : "");
  const Bytes *version = nullptr;
  if (ResourceEntry *versions = resources->Find(RT_VERSION_TYPE);
      versions && versions->directory && !versions->directory->entries.empty())
    version = FirstLeaf(&versions->directory->entries.front());
  if (version == nullptr) {
    std::printf("version: none\n");
    return;
  }
  VersionSummary summary = ReadVersionResource(*version);
  std::printf("file version: %s\n", VersionText(summary.fileVersion).c_str());
  std::printf("product version: %s\n", VersionText(summary.productVersion).c_str());
  for (const auto &[table, strings] : summary.tables)
    for (const VersionEdit &s : strings)
      std::printf("%s%s: \"%s\"\n", Utf16ToUtf8(s.key).c_str(),
                  summary.tables.size() > 1 ? (" [" + Utf16ToUtf8(table) + "]").c_str() : "",
                  Utf16ToUtf8(s.value).c_str());
}

} // namespace mksfx
