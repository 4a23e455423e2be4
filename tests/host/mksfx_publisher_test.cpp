// mksfx --icon and --version-info on the real stub (the Windows build's sfx.exe): wrestool lists the
// rebuilt resources and gives the publisher's icon back unchanged while every other resource keeps its
// bytes; the image stays consistent (the sections in front of the resources untouched, the relocation
// table moved whole, sizes, directories and the checksum right); the archive behind it still passes
// unzip -t, extracts with sfx-extract and is found by the stub's own reader; --info shows the icon and the
// version texts; and every bad icon, version text or stub is refused without output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "archive/reader.h"
#include "extract/extract.h"
#include "icon_files.h"
#include "pe_image.h"
#include "startup/startup.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using sfxtest::Bytes;
using sfxtest::IconImageShape;
using sfxtest::ReadFile;
using sfxtest::TempDir;
using sfxtest::WriteFile;

std::string Mksfx() { return sfxtest::BinaryDir() + "/tools/mksfx"; }
std::string SfxExtract() { return sfxtest::BinaryDir() + "/tools/sfx-extract"; }
// The stub as the Windows preset builds it (scripts/test builds it before the tests run).
std::string RealStub() { return sfxtest::SourceDir() + "/build/win32/sfx.exe"; }

std::string ShellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Result {
  int status;
  std::string out, err;
};

Result RunProgram(const std::string &program, const std::vector<std::string> &args) {
  TempDir capture;
  std::string command = ShellQuote(program);
  for (const auto &a : args)
    command += " " + ShellQuote(a);
  command += " >" + ShellQuote(capture.file("out")) + " 2>" + ShellQuote(capture.file("err"));
  Result r;
  r.status = sfxtest::Run(command);
  Bytes out = ReadFile(capture.file("out")), err = ReadFile(capture.file("err"));
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

uint32_t U16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void PutU32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
Bytes Slice(const Bytes &b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}
uint32_t AlignUp(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

// ---- the image as the test reads it ----

struct Section {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
};
struct Image {
  uint32_t pe, optional, sectionAlignment, fileAlignment, imageSize, checksum;
  std::vector<Section> sections;
  uint32_t Directory(int i) const { return optional + 96 + 8 * i; }
  const Section &Named(const std::string &name) const {
    for (const Section &s : sections)
      if (s.name == name)
        return s;
    throw std::runtime_error("no section " + name);
  }
};

Image ReadImage(const Bytes &b) {
  Image im;
  im.pe = U32(b, 0x3C);
  im.optional = im.pe + 24;
  im.sectionAlignment = U32(b, im.optional + 32);
  im.fileAlignment = U32(b, im.optional + 36);
  im.imageSize = U32(b, im.optional + 56);
  im.checksum = U32(b, im.optional + 64);
  for (uint32_t i = 0; i < U16(b, im.pe + 6); ++i) {
    size_t h = im.pe + 248 + 40 * i;
    std::string name(reinterpret_cast<const char *>(&b[h]), 8);
    name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
    im.sections.push_back(
        {name, U32(b, h + 8), U32(b, h + 12), U32(b, h + 16), U32(b, h + 20), U32(b, h + 36)});
  }
  return im;
}

// ---- resources through wrestool ----

struct ResourceKey {
  std::string type, name, language;
  bool operator<(const ResourceKey &o) const {
    return std::tie(type, name, language) < std::tie(o.type, o.name, o.language);
  }
};

std::string Field(const std::string &line, const std::string &key) {
  size_t at = line.find(key);
  if (at == std::string::npos)
    return "";
  at += key.size();
  size_t end = line.find(' ', at);
  std::string value = line.substr(at, end - at);
  if (value.size() >= 2 && value.front() == '\'')
    value = value.substr(1, value.size() - 2);
  return value;
}

// Every resource wrestool lists, with its raw bytes.
std::map<ResourceKey, Bytes> Resources(const std::string &file) {
  Result list = RunProgram("wrestool", {"-l", file});
  EXPECT_EQ(list.status, 0) << list.err;
  std::map<ResourceKey, Bytes> resources;
  TempDir tmp;
  size_t start = 0;
  while (start < list.out.size()) {
    size_t nl = list.out.find('\n', start);
    std::string line = list.out.substr(start, nl - start);
    start = nl == std::string::npos ? list.out.size() : nl + 1;
    if (line.empty())
      continue;
    ResourceKey key{Field(line, "--type="), Field(line, "--name="), Field(line, "--language=")};
    std::string raw = tmp.file("raw");
    EXPECT_EQ(sfxtest::Run("wrestool -x --raw --type=" + ShellQuote(key.type) +
                           " --name=" + ShellQuote(key.name) + " --language=" + key.language + " " +
                           ShellQuote(file) + " >" + ShellQuote(raw)),
              0);
    resources[key] = ReadFile(raw);
  }
  return resources;
}

// The image numbers a group icon names.
std::set<std::string> GroupImages(const Bytes &group) {
  std::set<std::string> ids;
  for (uint32_t i = 0; i < U16(group, 4); ++i)
    ids.insert(std::to_string(U16(group, 6 + 14 * i + 12)));
  return ids;
}

// ---- inputs ----

struct IconCase {
  const char *name;
  std::vector<IconImageShape> images;
  const char *infoLine; // what --info shows of the program icon
};

const std::vector<IconCase> &IconCases() {
  static const std::vector<IconCase> cases = {
      {"one image", {{32, 8, false, 1}}, "32x32 8-bit"},
      {"three images",
       {{16, 4, false, 2}, {32, 8, false, 3}, {48, 32, false, 4}},
       "16x16 4-bit, 32x32 8-bit, 48x48 32-bit"},
      {"seven images, one a PNG of 256 pixels",
       {{16, 4, false, 5},
        {16, 32, false, 6},
        {24, 24, false, 7},
        {32, 32, false, 8},
        {48, 8, false, 9},
        {64, 32, false, 10},
        {256, 32, true, 11}},
       "16x16 4-bit, 16x16 32-bit, 24x24 24-bit, 32x32 32-bit, 48x48 8-bit, 64x64 32-bit, 256x256 32-bit "
       "PNG"},
  };
  return cases;
}

// Every key, with texts outside ASCII and outside the Basic Multilingual Plane.
const std::vector<std::pair<std::string, std::string>> &EveryKey() {
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"CompanyName", "Rocket Skates Ltd."},
      {"FileDescription", "Rocket Skates セットアップ 🚀"},
      {"FileVersion", "2.1.0.7"},
      {"ProductName", "Rocket Skates"},
      {"ProductVersion", "3.4 beta"},
      {"LegalCopyright", "© 2024 Rocket Skates Ltd."},
      {"OriginalFilename", "skates-setup.exe"},
  };
  return keys;
}

std::vector<std::string> VersionArguments(const std::vector<std::pair<std::string, std::string>> &keys) {
  std::vector<std::string> args;
  for (const auto &[key, value] : keys) {
    args.push_back("--version-info");
    args.push_back(key + "=" + value);
  }
  return args;
}

// A small tree and its archive made by zip.
std::map<std::string, std::string> PayloadFiles() {
  std::string big;
  for (int i = 0; i < 2000; ++i)
    big += "line " + std::to_string(i) + " of the payload\n";
  return {{"readme.txt", "read me\n"}, {"docs/manual.txt", big}, {"bin/tool.dat", std::string(5000, '\x7F')}};
}

std::map<std::string, std::string> Info(const std::string &out) {
  Result r = RunProgram(Mksfx(), {"--info", out});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    std::string line = r.out.substr(start, nl - start);
    start = nl == std::string::npos ? r.out.size() : nl + 1;
    size_t colon = line.find(": ");
    if (colon != std::string::npos)
      fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

class MksfxPublisherTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Mksfx())) << "build the mksfx target first";
    if (!fs::exists(RealStub()))
      GTEST_SKIP() << RealStub() << " is not built (the Windows preset builds it)";
    stub = ReadFile(RealStub());
    std::string tree = dir.file("tree");
    for (const auto &[name, data] : PayloadFiles()) {
      fs::create_directories(fs::path(tree + "/" + name).parent_path());
      WriteFile(tree + "/" + name, data);
    }
    archive = dir.file("payload.zip");
    ASSERT_EQ(sfxtest::Run("cd " + ShellQuote(tree) + " && zip -q -r " + ShellQuote(archive) + " ."), 0);
  }

  // Builds a self-extracting file with the given publisher options; the result must succeed.
  std::string Build(const std::string &name, const std::vector<std::string> &options) {
    std::string out = dir.file(name);
    std::vector<std::string> args = {"--stub", RealStub(), "--crc", "--dest", "%temp%\\skates", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    Result r = RunProgram(Mksfx(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return out;
  }

  std::string IconFile(const IconCase &c) {
    std::string path = dir.file(std::string("icon-") + std::to_string(c.images.size()) + ".ico");
    WriteFile(path, sfxtest::MakeIconFile(c.images));
    return path;
  }

  TempDir dir;
  Bytes stub;
  std::string archive;
};

TEST_F(MksfxPublisherTest, WrestoolListsTheNewResourcesAndGivesTheIconBack) {
  if (!sfxtest::HaveTool("wrestool"))
    GTEST_FAIL() << "wrestool is not installed (scripts/bootstrap installs icoutils)";
  std::map<ResourceKey, Bytes> before = Resources(RealStub());
  const ResourceKey programGroup{"14", "100", "0"};
  ASSERT_TRUE(before.count(programGroup));
  std::set<std::string> oldImages = GroupImages(before[programGroup]);
  for (const IconCase &c : IconCases()) {
    SCOPED_TRACE(c.name);
    std::string icon = IconFile(c);
    std::vector<std::string> options = {"--icon", icon};
    if (c.images.size() == 7) {
      std::vector<std::string> versions = VersionArguments(EveryKey());
      options.insert(options.end(), versions.begin(), versions.end());
    }
    std::string out = Build("icon.exe", options);
    std::map<ResourceKey, Bytes> after = Resources(out);

    // Every resource of the stub but the program icon's and (when set) the version keeps its bytes.
    for (const auto &[key, bytes] : before) {
      bool replaced = (key.type == "3" && oldImages.count(key.name)) ||
                      (key.type == "14" && key.name == "100") || (key.type == "16" && c.images.size() == 7);
      if (replaced)
        continue;
      ASSERT_TRUE(after.count(key)) << key.type << "/" << key.name << "/" << key.language;
      EXPECT_EQ(after[key], bytes) << key.type << "/" << key.name << "/" << key.language;
    }
    // The group names exactly the new images, in the icon's order, each one the icon file's image.
    ASSERT_TRUE(after.count(programGroup));
    const Bytes &group = after[programGroup];
    ASSERT_EQ(U16(group, 4), c.images.size());
    Bytes ico = sfxtest::MakeIconFile(c.images);
    std::vector<sfxtest::IconFileImage> input = sfxtest::ReadIconImages(ico);
    auto images = [](const std::map<ResourceKey, Bytes> &resources) {
      return std::count_if(resources.begin(), resources.end(), [](auto &r) { return r.first.type == "3"; });
    };
    EXPECT_EQ(images(after),
              images(before) - static_cast<long>(oldImages.size()) + static_cast<long>(c.images.size()));
    for (size_t i = 0; i < c.images.size(); ++i) {
      ResourceKey image{"3", std::to_string(U16(group, 6 + 14 * i + 12)), "0"};
      ASSERT_TRUE(after.count(image)) << "image " << i;
      EXPECT_EQ(after[image], input[i].data) << "image " << i;
      EXPECT_EQ(Slice(group, 6 + 14 * i, 12), input[i].entry) << "group entry " << i;
    }
    // wrestool's .ico: the input's directory and images byte for byte (wrestool leaves some bytes of its own
    // behind the last image, outside every image the directory describes).
    std::string back = dir.file("back.ico");
    ASSERT_EQ(sfxtest::Run("wrestool -x --type=14 --name=100 " + ShellQuote(out) + " >" + ShellQuote(back)),
              0);
    Bytes extracted = ReadFile(back);
    ASSERT_GE(extracted.size(), ico.size());
    EXPECT_TRUE(std::equal(ico.begin(), ico.end(), extracted.begin())) << "the icon extracted back differs";
  }
}

TEST_F(MksfxPublisherTest, ArchiveBehindTheRebuiltImagePassesAndExtracts) {
  for (const IconCase &c : IconCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--icon", IconFile(c)};
    std::vector<std::string> versions = VersionArguments(EveryKey());
    options.insert(options.end(), versions.begin(), versions.end());
    std::string out = Build("payload.exe", options);
    Bytes sfx = ReadFile(out);

    // The block sits where the stub looks for it, and the archive right behind it.
    DWORD overlay = FindOverlayOffset(sfx.data());
    const Image image = ReadImage(sfx);
    const Section &last = image.sections.back();
    EXPECT_EQ(overlay, last.rawPointer + last.rawSize);
    static SettingsBlock block;
    ASSERT_TRUE(DecodeSettingsBlock(sfx.data() + overlay, &block));
    EXPECT_EQ(sfx.size(), overlay + SETTINGS_BLOCK_SIZE + fs::file_size(archive));
    auto info = Info(out);
    EXPECT_EQ(info["settings block at"], std::to_string(overlay));
    EXPECT_NE(info["archive CRC-32"].find("matches the archive"), std::string::npos)
        << info["archive CRC-32"];

    Result test = RunProgram("unzip", {"-t", out});
    std::string all = test.out + test.err;
    EXPECT_EQ(test.status, 0) << all;
    EXPECT_EQ(all.find("warning"), std::string::npos) << all;
    EXPECT_EQ(all.find("extra bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("No errors detected"), std::string::npos) << all;

    // The stub's own reader finds the end record and every entry, the first right behind the block.
    g_archiveFile = std::fopen(out.c_str(), "rb");
    ASSERT_NE(g_archiveFile, nullptr);
    EXPECT_NE(LocateCentralDirectory(), 0u);
    std::vector<BYTE> window(SCAN_WINDOW_SIZE);
    static EntryHeader entry;
    int found = 0;
    while (ReadNextEntry(&entry, window.data())) {
      if (found++ == 0) {
        EXPECT_EQ(g_centralHeader.localHeaderOffset, overlay + SETTINGS_BLOCK_SIZE);
      }
      long dataStart = std::ftell(g_archiveFile);
      std::fseek(g_archiveFile, dataStart + static_cast<long>(entry.compressedSize), SEEK_SET);
    }
    std::fclose(g_archiveFile);
    g_archiveFile = nullptr;
    EXPECT_GE(found, 3);

    ASSERT_TRUE(fs::exists(SfxExtract())) << "build the sfx-extract target first";
    std::string dest = dir.file("extracted");
    fs::remove_all(dest);
    Result extract = RunProgram(SfxExtract(), {out, dest});
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    for (const auto &[name, data] : PayloadFiles()) {
      Bytes got = ReadFile(dest + "/" + name);
      EXPECT_EQ(std::string(got.begin(), got.end()), data) << name;
    }
  }
}

TEST_F(MksfxPublisherTest, ImageStaysConsistent) {
  const IconCase &seven = IconCases().back();
  std::string out =
      Build("layout.exe", {"--icon", IconFile(seven), "--version-info", "CompanyName=Rocket Skates Ltd."});
  Bytes sfx = ReadFile(out);
  const Image before = ReadImage(stub), after = ReadImage(sfx);
  ASSERT_EQ(before.sections.size(), after.sections.size());
  const Section &rsrcBefore = before.Named(".rsrc"), &rsrc = after.Named(".rsrc");
  const Section &relocBefore = before.Named(".reloc"), &reloc = after.Named(".reloc");
  ASSERT_EQ(&relocBefore, &before.sections.back()) << "the stub's layout: .rsrc, then .reloc last";

  // Everything in front of the resources keeps its bytes, headers and addresses.
  EXPECT_TRUE(std::equal(stub.begin() + before.pe + 248 + 40 * static_cast<long>(before.sections.size()),
                         stub.begin() + rsrcBefore.rawPointer,
                         sfx.begin() + before.pe + 248 + 40 * static_cast<long>(before.sections.size())));
  for (size_t i = 0; &before.sections[i] != &rsrcBefore; ++i) {
    EXPECT_EQ(after.sections[i].virtualAddress, before.sections[i].virtualAddress) << before.sections[i].name;
    EXPECT_EQ(after.sections[i].rawPointer, before.sections[i].rawPointer) << before.sections[i].name;
  }
  // The resource section holds the whole new directory; the relocation table moved whole behind it.
  EXPECT_EQ(rsrc.virtualAddress, rsrcBefore.virtualAddress);
  EXPECT_EQ(rsrc.rawPointer, rsrcBefore.rawPointer);
  EXPECT_GT(rsrc.virtualSize, rsrcBefore.virtualSize + 190000) << "the PNG image alone is that large";
  EXPECT_EQ(rsrc.rawSize, AlignUp(rsrc.virtualSize, after.fileAlignment));
  EXPECT_EQ(U32(sfx, after.Directory(2)), rsrc.virtualAddress);
  EXPECT_EQ(U32(sfx, after.Directory(2) + 4), rsrc.virtualSize);
  EXPECT_EQ(reloc.virtualAddress, AlignUp(rsrc.virtualAddress + rsrc.virtualSize, after.sectionAlignment));
  EXPECT_EQ(reloc.rawPointer, rsrc.rawPointer + rsrc.rawSize);
  EXPECT_EQ(reloc.virtualSize, relocBefore.virtualSize);
  EXPECT_EQ(reloc.rawSize, relocBefore.rawSize);
  EXPECT_EQ(Slice(sfx, reloc.rawPointer, reloc.rawSize),
            Slice(stub, relocBefore.rawPointer, relocBefore.rawSize));
  EXPECT_EQ(U32(sfx, after.Directory(5)), reloc.virtualAddress);
  EXPECT_EQ(U32(sfx, after.Directory(5) + 4), U32(stub, before.Directory(5) + 4));
  EXPECT_EQ(after.imageSize, AlignUp(reloc.virtualAddress + reloc.virtualSize, after.sectionAlignment));
  EXPECT_EQ(U32(sfx, after.optional + 8) - U32(stub, before.optional + 8), rsrc.rawSize - rsrcBefore.rawSize)
      << "the initialised data grows by what the resources grew";

  // Nothing else in the headers changed: with the changed fields put back, they are the stub's.
  Bytes headers = Slice(sfx, 0, rsrcBefore.rawPointer);
  PutU32(headers, after.optional + 8, U32(stub, before.optional + 8));
  PutU32(headers, after.optional + 56, before.imageSize);
  PutU32(headers, after.optional + 64, before.checksum);
  PutU32(headers, after.Directory(2) + 4, U32(stub, before.Directory(2) + 4));
  PutU32(headers, after.Directory(5), U32(stub, before.Directory(5)));
  for (size_t i = 0; i < after.sections.size(); ++i) {
    size_t h = after.pe + 248 + 40 * i;
    for (size_t field : {8, 12, 16, 20})
      PutU32(headers, h + field, U32(stub, h + field));
  }
  EXPECT_EQ(headers, Slice(stub, 0, rsrcBefore.rawPointer));

  // The checksum covers the whole file, as a signing tool computes it.
  if (sfxtest::HaveTool("osslsigncode")) {
    Result verify = RunProgram("osslsigncode", {"verify", out});
    char current[32];
    std::snprintf(current, sizeof current, "%08X", after.checksum);
    EXPECT_NE((verify.out + verify.err).find(current), std::string::npos) << verify.out << verify.err;
    // osslsigncode names a calculated checksum only when it differs from the one in the file.
    EXPECT_EQ((verify.out + verify.err).find("Calculated PE checksum"), std::string::npos)
        << verify.out << verify.err;
    EXPECT_NE(after.checksum, 0u);
  } else {
    ADD_FAILURE() << "osslsigncode is not installed (scripts/bootstrap installs it)";
  }
}

TEST_F(MksfxPublisherTest, InfoShowsTheIconAndTheVersionTexts) {
  // The stub's own first.
  std::string plain = Build("plain.exe", {});
  auto stubInfo = Info(plain);
  EXPECT_EQ(stubInfo["program icon"], "32x32 8-bit");
  EXPECT_EQ(stubInfo["CompanyName"], "\"VAZ-IDA\"");
  for (const IconCase &c : IconCases()) {
    SCOPED_TRACE(c.name);
    std::string out = Build("info.exe", {"--icon", IconFile(c)});
    auto info = Info(out);
    EXPECT_EQ(info["program icon"], c.infoLine);
    // The version block is the stub's.
    EXPECT_EQ(info["file version"], stubInfo["file version"]);
    EXPECT_EQ(info["CompanyName"], stubInfo["CompanyName"]);
  }
}

// --admin: the manifest asks for elevation and is otherwise the stub's own, every other resource keeps its
// bytes, also beside a new icon; --info tells the level.
TEST_F(MksfxPublisherTest, AdminAsksForElevationAndChangesNothingElse) {
  if (!sfxtest::HaveTool("wrestool"))
    GTEST_FAIL() << "wrestool is not installed (scripts/bootstrap installs icoutils)";
  std::map<ResourceKey, Bytes> before = Resources(RealStub());
  const ResourceKey manifest{"24", "1", "0"};
  ASSERT_TRUE(before.count(manifest));
  std::string stubManifest(before[manifest].begin(), before[manifest].end());
  const std::string invoker = "level=\"asInvoker\"";
  ASSERT_NE(stubManifest.find(invoker), std::string::npos);
  std::string elevated = stubManifest;
  elevated.replace(elevated.find(invoker), invoker.size(), "level=\"requireAdministrator\"");

  EXPECT_EQ(Info(Build("plain.exe", {}))["execution level"], "asInvoker");
  const IconCase &icon = IconCases().front();
  for (bool withIcon : {false, true}) {
    SCOPED_TRACE(withIcon ? "with an icon" : "alone");
    std::vector<std::string> options = {"--admin"};
    if (withIcon) {
      options.push_back("--icon");
      options.push_back(IconFile(icon));
    }
    std::string out = Build("admin.exe", options);
    std::map<ResourceKey, Bytes> after = Resources(out);
    EXPECT_EQ(std::string(after[manifest].begin(), after[manifest].end()), elevated);
    for (const auto &[key, bytes] : before) {
      if (key.type == "24" || (withIcon && (key.type == "3" || key.type == "14")))
        continue;
      ASSERT_TRUE(after.count(key)) << key.type << "/" << key.name;
      EXPECT_EQ(after[key], bytes) << key.type << "/" << key.name;
    }
    auto info = Info(out);
    EXPECT_EQ(info["execution level"], "requireAdministrator (asks for elevation)");
    if (withIcon) {
      EXPECT_EQ(info["program icon"], icon.infoLine);
    }
  }
  // A stub without resources has no manifest to change: refused, nothing written.
  std::string bare = dir.file("bare-stub.exe");
  WriteFile(bare, sfxtest::MakeTypicalStub());
  std::string out = dir.file("refused.exe");
  Result r = RunProgram(Mksfx(), {"--stub", bare, "--admin", "-o", out, archive});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("manifest"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MksfxPublisherTest, HelpNamesTheOptions) {
  Result help = RunProgram(Mksfx(), {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *text :
       {"--icon FILE.ico", "--version-info KEY=VALUE", "CompanyName", "OriginalFilename", "--admin"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST_F(MksfxPublisherTest, VersionTextsAndNumbers) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> keys;
    const char *fileVersion, *productVersion;
  };
  const Case cases[] = {
      {"every key", EveryKey(), "2.1.0.7", "3.4.0.0"},
      {"one key: the others keep the stub's texts and numbers",
       {{"CompanyName", "ACME"}},
       "1.0.0.0",
       "1.0.0.0"},
      {"versions of one and four numbers",
       {{"FileVersion", "7"}, {"ProductVersion", "65535.0.65535.1"}},
       "7.0.0.0",
       "65535.0.65535.1"},
      {"a value of the greatest length and an empty one",
       {{"LegalCopyright", std::string(254, 'c') + "é"}, {"OriginalFilename", ""}},
       "1.0.0.0",
       "1.0.0.0"},
  };
  std::string plain = Build("plain.exe", {});
  auto stubInfo = Info(plain);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Build("version.exe", VersionArguments(c.keys));
    auto info = Info(out);
    EXPECT_EQ(info["file version"], c.fileVersion);
    EXPECT_EQ(info["product version"], c.productVersion);
    std::map<std::string, std::string> expected;
    for (const char *key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                            "OriginalFilename", "ProductName", "ProductVersion"})
      expected[key] = stubInfo[key];
    for (const auto &[key, value] : c.keys)
      expected[key] = "\"" + value + "\"";
    for (const auto &[key, value] : expected)
      EXPECT_EQ(info[key], value) << key;
    // The icon is the stub's.
    EXPECT_EQ(info["program icon"], stubInfo["program icon"]);
  }
}

// ---- refusals ----

struct Refusal {
  const char *name;
  int status;
  const char *message;
  // Writes what the case needs into the folder and returns mksfx's options in front of -o OUT ARCHIVE.
  std::function<std::vector<std::string>(const std::string &dir, const std::string &stub)> prepare;
};

std::vector<std::string> WithIcon(const std::string &dir, const Bytes &ico) {
  WriteFile(dir + "/bad.ico", ico);
  return {"--icon", dir + "/bad.ico"};
}

Bytes GoodIcon() { return sfxtest::MakeIconFile({{32, 32, false, 1}, {256, 32, true, 2}}); }

// The icon with a change to its bytes.
Bytes Patched(Bytes b, const std::function<void(Bytes &)> &change) {
  change(b);
  return b;
}

const std::vector<Refusal> &Refusals() {
  static const std::vector<Refusal> refusals = {
      {"not an icon", 1, "not an icon file", [](auto &d, auto &) { return WithIcon(d, Bytes(5000, 'x')); }},
      {"an empty file", 1, "not an icon file", [](auto &d, auto &) { return WithIcon(d, Bytes()); }},
      {"a cursor file", 1, "a cursor file",
       [](auto &d, auto &) { return WithIcon(d, Patched(GoodIcon(), [](Bytes &b) { b[2] = 2; })); }},
      {"an icon without images", 1, "holds no images",
       [](auto &d, auto &) {
         return WithIcon(d, Bytes{0, 0, 1, 0, 0, 0});
       }},
      {"an icon directory longer than the file", 1, "runs past the end",
       [](auto &d, auto &) {
         return WithIcon(d, Patched(GoodIcon(), [](Bytes &b) { b[4] = b[5] = 0xFF; }));
       }},
      {"an image cut off by the end of the file", 1, "lies outside the file",
       [](auto &d, auto &) {
         return WithIcon(d, Patched(GoodIcon(), [](Bytes &b) { b.resize(b.size() - 1); }));
       }},
      {"a bitmap smaller than its pixels and mask", 1, "cut short",
       [](auto &d, auto &) {
         Bytes b = sfxtest::MakeIconFile({{32, 32, false, 1}});
         PutU32(b, 6 + 8, U32(b, 6 + 8) - 4); // the directory's size of the image
         return WithIcon(d, b);
       }},
      {"a bitmap whose size differs from the directory's", 1, "but the directory says",
       [](auto &d, auto &) {
         return WithIcon(d,
                         Patched(sfxtest::MakeIconFile({{32, 32, false, 1}}), [](Bytes &b) { b[6] = 48; }));
       }},
      {"a PNG image with a damaged header", 1, "header chunk is damaged",
       [](auto &d, auto &) {
         // The 256-pixel PNG is the second image; its width's low byte in the header chunk is flipped.
         Bytes b = GoodIcon();
         b[U32(b, 6 + 16 + 12) + 19] ^= 1;
         return WithIcon(d, b);
       }},
      {"an icon image holding the local header signature", 1, "50 4B 03 04",
       [](auto &d, auto &) {
         Bytes b = sfxtest::MakeIconFile({{32, 32, false, 1}});
         size_t pixels = U32(b, 6 + 12) + 40;
         b[pixels] = 0x50, b[pixels + 1] = 0x4B, b[pixels + 2] = 0x03, b[pixels + 3] = 0x04;
         return WithIcon(d, b);
       }},
      {"an icon file that is missing", 1, "cannot open",
       [](auto &d, auto &) {
         return std::vector<std::string>{"--icon", d + "/none.ico"};
       }},
      {"an unknown key", 1, "unknown version key \"Comments\"",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "Comments=hello"};
       }},
      {"a key in the wrong case", 1, "unknown version key \"companyname\"",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "companyname=ACME"};
       }},
      {"no equals sign", 1, "takes KEY=VALUE",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "CompanyName"};
       }},
      {"a key given twice", 1, "given twice",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "ProductName=A", "--version-info",
                                         "ProductName=B"};
       }},
      {"a value too long", 1, "too long: 256 UTF-16 units; at most 255",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "CompanyName=" + std::string(254, 'c') + "😀"};
       }},
      {"a file version that is not a number", 1, "does not begin with a number",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "FileVersion=v1.2"};
       }},
      {"a product version of five numbers", 1, "more than four numbers",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "ProductVersion=1.2.3.4.5"};
       }},
      {"a version number above 65535", 1, "above 65535",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "FileVersion=1.65536"};
       }},
      {"a version with a dot and no number", 1, "dot not followed by a number",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", "FileVersion=1..2"};
       }},
      {"a version text that is not UTF-8", 1, "not valid UTF-8",
       [](auto &, auto &) {
         return std::vector<std::string>{"--version-info", std::string("ProductName=ab\xC3(", 16)};
       }},
      {"a stub without resources", 1, "has no resources",
       [](auto &d, auto &) {
         // Two sections and nothing else, made here.
         Bytes s(0x600, 0);
         s[0] = 'M', s[1] = 'Z';
         PutU32(s, 0x3C, 0x80);
         s[0x80] = 'P', s[0x81] = 'E';
         s[0x84] = 0x4C, s[0x85] = 0x01, s[0x86] = 1, s[0x94] = 224, s[0x96] = 0x02, s[0x97] = 0x01;
         s[0x98] = 0x0B, s[0x99] = 0x01;
         PutU32(s, 0x98 + 32, 0x1000), PutU32(s, 0x98 + 36, 0x200), PutU32(s, 0x98 + 56, 0x2000);
         PutU32(s, 0x98 + 92, 16);
         const char text[] = ".text";
         std::copy(text, text + 5, s.begin() + 0x178);
         PutU32(s, 0x178 + 8, 0x400), PutU32(s, 0x178 + 12, 0x1000), PutU32(s, 0x178 + 16, 0x400);
         PutU32(s, 0x178 + 20, 0x200), PutU32(s, 0x178 + 36, 0x60000020);
         WriteFile(d + "/bare.exe", s);
         std::vector<std::string> args = WithIcon(d, GoodIcon());
         args.insert(args.begin(), {"--stub", d + "/bare.exe"});
         return args;
       }},
      {"a stub whose section behind the resources is code", 1, "can move only the base relocation table",
       [](auto &d, auto &stub) {
         Bytes s = ReadFile(stub);
         Image image = ReadImage(s);
         PutU32(s, image.pe + 248 + 40 * (image.sections.size() - 1) + 36, 0x60000020);
         WriteFile(d + "/code-behind.exe", s);
         return std::vector<std::string>{"--stub", d + "/code-behind.exe", "--version-info", "CompanyName=A"};
       }},
      {"--info with --icon", 2, "--info takes a file",
       [](auto &d, auto &) {
         WriteFile(d + "/x.exe", Bytes(10, 0));
         return std::vector<std::string>{"--info", d + "/x.exe", "--icon", d + "/y.ico"};
       }},
  };
  return refusals;
}

TEST_F(MksfxPublisherTest, BadIconsVersionTextsAndStubsAreRefusedWithoutOutput) {
  for (const Refusal &c : Refusals()) {
    SCOPED_TRACE(c.name);
    TempDir work;
    std::vector<std::string> args = {"--stub", RealStub()};
    std::vector<std::string> options = c.prepare(work.path(), RealStub());
    args.insert(args.end(), options.begin(), options.end());
    if (std::find(options.begin(), options.end(), "--info") == options.end()) {
      args.insert(args.end(), {"-o", work.file("out.exe"), archive});
    } else {
      args.erase(args.begin(), args.begin() + 2);
    }
    std::set<std::string> before;
    for (const auto &e : fs::directory_iterator(work.path()))
      before.insert(e.path().filename().string());
    Result r = RunProgram(Mksfx(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(r.out, "");
    std::set<std::string> after;
    for (const auto &e : fs::directory_iterator(work.path()))
      after.insert(e.path().filename().string());
    EXPECT_EQ(after, before) << "no output and no temporary file may be left";
  }
}

} // namespace
