// mksfx packing files and folders itself, as a black box: the built file extracts through the stub's own
// engine (sfx-extract, in both ANSI code pages) to a tree equal to the input (contents, names, empty
// folders, read-only bits, times), peers read it without a warning, the output is byte-identical whatever
// the listing order, folder, umask, thread count and time zone, every offending name is refused in one
// message before anything is written, AES-256 entries open with the password and only with it, and --info
// reports the payload.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "mksfx_run.h"
#include "pe_image.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using mksfxtest::Mksfx;
using mksfxtest::ReadText;
using mksfxtest::Result;
using mksfxtest::RunMksfx;
using mksfxtest::RunProgram;
using mksfxtest::ShellQuote;
using sfxtest::Bytes;
using sfxtest::ReadFile;
using sfxtest::TempDir;
using sfxtest::WriteFile;

std::string SfxExtract() { return sfxtest::BinaryDir() + "/tools/sfx-extract"; }

uint32_t U16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One central directory header of a built file.
struct Central {
  std::string name;
  uint32_t flags, method, time, date, crc, packed, size, attributes, offset;
};

std::vector<Central> CentralDirectory(const Bytes &file) {
  size_t end = file.size() - 22;
  EXPECT_EQ(U32(file, end), 0x06054B50u) << "the payload has no comment: its end record ends the file";
  std::vector<Central> out;
  size_t at = U32(file, end + 16);
  for (uint32_t n = 0; n < U16(file, end + 10); ++n) {
    EXPECT_EQ(U32(file, at), 0x02014B50u);
    Central c{std::string(reinterpret_cast<const char *>(&file[at + 46]), U16(file, at + 28)),
              U16(file, at + 8),
              U16(file, at + 10),
              U16(file, at + 12),
              U16(file, at + 14),
              U32(file, at + 16),
              U32(file, at + 20),
              U32(file, at + 24),
              U32(file, at + 38),
              U32(file, at + 42)};
    out.push_back(c);
    at += 46 + U16(file, at + 28) + U16(file, at + 30) + U16(file, at + 32);
  }
  return out;
}

void SetTime(const std::string &path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

Bytes Pseudorandom(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto &x : b)
    x = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return b;
}

std::string Text(size_t lines) {
  std::string t;
  for (size_t i = 0; i < lines; ++i)
    t += "line " + std::to_string(i * 7919 % 1000) + " of the readme, for the installer\n";
  return t;
}

// What the tree holds, in creation order: folders end with '/'.
struct Node {
  std::string name;
  Bytes data;
  time_t modified;
  bool readOnly = false, executable = false;
};

std::vector<Node> SampleTree() {
  std::string text = Text(6000);
  return {
      {"MyApp/", {}, 1600000000},
      {"MyApp/readme.txt", Bytes(text.begin(), text.end()), 1600000001}, // odd second: rounded up
      {"MyApp/bin/", {}, 1600000100},
      {"MyApp/bin/tool.exe", Pseudorandom(20000, 5), 1500000002, false, true}, // does not shrink
      {"MyApp/bin/empty.dat", {}, 1400000004},
      {"MyApp/docs/", {}, 1600000200},
      {"MyApp/docs/日本語のファイル.txt", Bytes{'j', 'a'}, 1600000300},
      {"MyApp/docs/café.txt", Bytes{'c'}, 1600000302},
      {"MyApp/docs/Ünïcödé/", {}, 1600000400},
      {"MyApp/docs/Ünïcödé/naïve ñ.txt", Bytes{'n'}, 1600000402},
      {"MyApp/empty/", {}, 1600000500},
      {"MyApp/locked.txt", Bytes{'r', 'o'}, 1600000600, true},
  };
}

void MakeTree(const std::string &root, const std::vector<Node> &nodes, bool reverse = false) {
  std::vector<Node> order = nodes;
  if (reverse)
    std::reverse(order.begin(), order.end());
  for (const Node &n : order) {
    std::string path = root + "/" + n.name;
    if (n.name.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(fs::path(path).parent_path());
      WriteFile(path, n.data);
      if (n.executable)
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
      if (n.readOnly)
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
  }
  // Times last, deepest first, so that creating the contents does not move a folder's time.
  std::vector<Node> byDepth = nodes;
  std::sort(byDepth.begin(), byDepth.end(), [](const Node &a, const Node &b) { return a.name > b.name; });
  for (const Node &n : byDepth)
    SetTime(root + "/" + n.name, n.modified);
}

// The stub's DOS time keeps even seconds; zip rounds an odd one up.
time_t DosRounded(time_t t) { return t + (t & 1); }

// The extracted tree equals the nodes: the same names (no more), contents, read-only bits, file times.
void ExpectTree(const std::string &root, const std::vector<Node> &nodes, const std::string &what) {
  std::set<std::string> expected, found;
  for (const Node &n : nodes)
    expected.insert(n.name);
  for (const auto &e : fs::recursive_directory_iterator(root))
    found.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  EXPECT_EQ(found, expected) << what;
  for (const Node &n : nodes) {
    if (n.name.back() == '/')
      continue;
    std::string path = root + "/" + n.name;
    if (!fs::exists(path))
      continue;
    EXPECT_EQ(ReadFile(path), n.data) << what << ": " << n.name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, n.readOnly) << what << ": " << n.name;
    EXPECT_EQ(st.st_mtime, DosRounded(n.modified)) << what << ": " << n.name;
  }
}

class MksfxPackTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Mksfx())) << "build the mksfx target first";
    ASSERT_TRUE(fs::exists(SfxExtract())) << "build the sfx-extract target first";
    stub = sfxtest::MakeTypicalStub();
    stubPath = dir.file("stub.exe");
    WriteFile(stubPath, stub);
  }

  Result Pack(const std::vector<std::string> &args, const std::string &out, const std::string &cwd = "",
              const std::string &prefix = "") {
    std::vector<std::string> all = {"--stub", stubPath, "-o", out};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(Mksfx(), all, cwd, prefix);
  }

  // Extracts with the stub's engine on Linux; returns its output (the message boxes it would show).
  std::string Extract(const std::string &sfx, const std::string &dest,
                      const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {sfx, dest, "--overwrite"};
    args.insert(args.end(), more.begin(), more.end());
    Result r = RunProgram(SfxExtract(), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  }

  TempDir dir;
  Bytes stub;
  std::string stubPath;
};

TEST_F(MksfxPackTest, FolderExtractsToAnEqualTreeInBothCodePages) {
  std::vector<Node> nodes = SampleTree();
  MakeTree(dir.file("src"), nodes);
  std::string out = dir.file("setup.exe");
  Result r = Pack({dir.file("src/MyApp")}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line when stderr is not a terminal";

  for (const char *codePage : {"1252", "932"}) {
    SCOPED_TRACE(codePage);
    std::string dest = dir.file(std::string("out-") + codePage);
    EXPECT_EQ(Extract(out, dest, {"--ansi-codepage", codePage}), "") << "no message box";
    ExpectTree(dest, nodes, codePage);
  }

  // Names outside ASCII carry the UTF-8 flag, ASCII ones do not; a file that does not shrink is stored,
  // folders and the empty file too; the read-only file carries the attribute.
  for (const Central &c : CentralDirectory(ReadFile(out))) {
    SCOPED_TRACE(c.name);
    bool ascii = std::all_of(c.name.begin(), c.name.end(), [](char ch) { return ch > 0; });
    EXPECT_EQ((c.flags & 0x800) != 0, !ascii);
    EXPECT_EQ(c.method, c.name == "MyApp/readme.txt" ? 8u : 0u);
    EXPECT_EQ((c.attributes & 0x10) != 0, c.name.back() == '/');
    EXPECT_EQ((c.attributes & 0x01) != 0, c.name == "MyApp/locked.txt");
  }

  // The peers read it without a word of warning.
  if (sfxtest::HaveTool("unzip")) {
    Result test = RunProgram("unzip", {"-t", out});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  }
  if (sfxtest::HaveTool("python3")) {
    Result py = RunProgram("python3", {"-c",
                                       "import sys, zipfile\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "assert z.testzip() is None\n"
                                       "print('\\n'.join(sorted(i.filename for i in z.infolist())))",
                                       out});
    EXPECT_EQ(py.status, 0) << py.err;
    std::string names;
    std::set<std::string> sorted;
    for (const Node &n : nodes)
      sorted.insert(n.name);
    for (const std::string &n : sorted)
      names += n + "\n";
    EXPECT_EQ(py.out, names);
  }
}

TEST_F(MksfxPackTest, LevelsStoreOrDeflateAndAllExtract) {
  std::vector<Node> nodes = SampleTree();
  MakeTree(dir.file("src"), nodes);
  std::map<int, uint64_t> sizes;
  for (int level : {0, 1, 6, 10, 12}) {
    SCOPED_TRACE(level);
    std::string out = dir.file("l" + std::to_string(level) + ".exe");
    Result r = Pack({"--level", std::to_string(level), dir.file("src/MyApp")}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    sizes[level] = fs::file_size(out);
    std::string dest = dir.file("out" + std::to_string(level));
    EXPECT_EQ(Extract(out, dest), "");
    ExpectTree(dest, nodes, "level " + std::to_string(level));
    for (const Central &c : CentralDirectory(ReadFile(out)))
      EXPECT_EQ(c.method, level > 0 && c.name == "MyApp/readme.txt" ? 8u : 0u) << c.name;
  }
  EXPECT_LT(sizes[1], sizes[0]);
  EXPECT_LE(sizes[10], sizes[1]);
  EXPECT_LE(sizes[12], sizes[10]);
}

TEST_F(MksfxPackTest, OutputIsByteIdenticalWhateverTheOrderFolderUmaskThreadsAndZone) {
  std::vector<Node> nodes = SampleTree();
  // Many files, so that several threads really share the work.
  for (int i = 0; i < 40; ++i) {
    std::string text = Text(200 + i * 37);
    nodes.push_back(
        {"MyApp/many/f" + std::to_string(i) + ".txt", Bytes(text.begin(), text.end()), 1600001000 + i});
  }
  nodes.insert(nodes.begin() + 1, {"MyApp/many/", {}, 1600000900});
  mode_t old = umask(022);
  MakeTree(dir.file("a"), nodes);
  umask(077);
  MakeTree(dir.file("b"), nodes, /*reverse=*/true);
  umask(old);

  struct Build {
    const char *name;
    std::string cwd, path, prefix;
    const char *threads;
  };
  const std::string epoch = "SOURCE_DATE_EPOCH=1600000301 ";
  const std::vector<Build> builds = {
      {"from its parent, one thread, UTC", dir.file("a"), "MyApp", epoch + "TZ=UTC0 ", "1"},
      {"by absolute path, four threads, UTC+9", "/", dir.file("b/MyApp"), epoch + "TZ=JST-9 ", "4"},
      {"from inside, two threads, UTC-5", dir.file("b/MyApp/bin"), "../../MyApp", epoch + "TZ=EST5 ", "2"},
  };
  std::vector<Bytes> outputs;
  for (const Build &b : builds) {
    SCOPED_TRACE(b.name);
    std::string out = dir.file(std::string("r-") + std::to_string(outputs.size()) + ".exe");
    Result r = Pack({"--threads", b.threads, b.path}, out, b.cwd, b.prefix);
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(ReadFile(out));
  }
  for (size_t i = 1; i < outputs.size(); ++i)
    EXPECT_TRUE(outputs[i] == outputs[0]) << builds[i].name << " differs from " << builds[0].name;

  // Without SOURCE_DATE_EPOCH the times are local ones, the same in one zone.
  Result a = Pack({"--threads", "1", "MyApp"}, dir.file("t1.exe"), dir.file("a"), "TZ=JST-9 ");
  Result b = Pack({"--threads", "3", dir.file("b/MyApp")}, dir.file("t2.exe"), "", "TZ=JST-9 ");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(ReadFile(dir.file("t1.exe")) == ReadFile(dir.file("t2.exe")));
}

TEST_F(MksfxPackTest, SourceDateEpochBoundsTimesAndConvertsInUtc) {
  MakeTree(
      dir.file("src"),
      {{"d/", {}, 1700000000}, {"d/old.txt", Bytes{'o'}, 1000000001}, {"d/new.txt", Bytes{'n'}, 1700000000}});
  std::string out = dir.file("t.exe");
  // 2020-09-13 12:26:41 UTC: odd, so the bound itself is written as 12:26:40.
  Result r = Pack({dir.file("src/d")}, out, "", "SOURCE_DATE_EPOCH=1600000001 TZ=JST-9 ");
  ASSERT_EQ(r.status, 0) << r.err;
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return std::make_pair(static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d),
                          static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2)));
  };
  std::map<std::string, std::pair<uint32_t, uint32_t>> expected = {
      {"d/", dos(2020, 9, 13, 12, 26, 40)},
      {"d/new.txt", dos(2020, 9, 13, 12, 26, 40)},
      {"d/old.txt", dos(2001, 9, 9, 1, 46, 42)}, // 1000000001 rounded up, in UTC
  };
  for (const Central &c : CentralDirectory(ReadFile(out)))
    EXPECT_EQ(std::make_pair(c.date, c.time), expected[c.name]) << c.name;

  Result bad = Pack({dir.file("src/d")}, dir.file("bad.exe"), "", "SOURCE_DATE_EPOCH=yesterday ");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad.err;
}

TEST_F(MksfxPackTest, NamesFollowTheFormOfEachPath) {
  MakeTree(dir.file("src"), {{"top/", {}, 1600000000},
                             {"top/MyApp/", {}, 1600000000},
                             {"top/MyApp/a.txt", Bytes{'a'}, 1600000000},
                             {"top/MyApp/sub/", {}, 1600000000},
                             {"top/MyApp/sub/b.txt", Bytes{'b'}, 1600000000},
                             {"top/other.txt", Bytes{'o'}, 1600000000}});
  fs::create_symlink("MyApp/a.txt", dir.file("src/top/link-to-file"));
  fs::create_symlink("MyApp/sub", dir.file("src/top/link-to-folder"));
  const std::string top = dir.file("src/top");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string cwd;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a folder under its own name",
       {top + "/MyApp"},
       "",
       {"MyApp/", "MyApp/a.txt", "MyApp/sub/", "MyApp/sub/b.txt"}},
      {"a trailing slash changes nothing",
       {"MyApp/"},
       top,
       {"MyApp/", "MyApp/a.txt", "MyApp/sub/", "MyApp/sub/b.txt"}},
      {"a file and a folder",
       {top + "/other.txt", top + "/MyApp/sub"},
       "",
       {"other.txt", "sub/", "sub/b.txt"}},
      {"-C DIR . stores the contents", {"-C", top + "/MyApp", "."}, "", {"a.txt", "sub/", "sub/b.txt"}},
      {"-C DIR PATH keeps the path",
       {"-C", top, "MyApp/sub", "./other.txt"},
       "",
       {"MyApp/sub/", "MyApp/sub/b.txt", "other.txt"}},
      {"'.' stores the current folder's contents", {"."}, top + "/MyApp", {"a.txt", "sub/", "sub/b.txt"}},
      {"links are followed to their targets",
       {"-C", top, "link-to-file", "link-to-folder"},
       "",
       {"link-to-file", "link-to-folder/", "link-to-folder/b.txt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("n.exe");
    Result r = Pack(c.args, out, c.cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const Central &e : CentralDirectory(ReadFile(out)))
      names.insert(e.name);
    EXPECT_EQ(names, c.names);
  }
  // A link's target is packed: its contents, not the link.
  std::string dest = dir.file("links");
  Result r = Pack({"-C", top, "link-to-file"}, dir.file("l.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  Extract(dir.file("l.exe"), dest);
  EXPECT_EQ(ReadText(dest + "/link-to-file"), "a");
}

struct Refusal {
  const char *name;
  int status;
  std::vector<std::string> messages; // each a part of stderr
  // Prepares the inputs in the folder and returns mksfx's arguments behind --stub and -o.
  std::function<std::vector<std::string>(const std::string &dir)> prepare;
};

std::vector<std::string> Tree(const std::string &d, const std::vector<std::string> &files) {
  for (const std::string &f : files) {
    std::string path = d + "/t/" + f;
    if (f.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(fs::path(path).parent_path());
      WriteFile(path, std::string("x"));
    }
  }
  return {d + "/t"};
}

void Sparse(const std::string &path, uint64_t size) {
  WriteFile(path, Bytes());
  fs::resize_file(path, size);
}

const std::vector<Refusal> &Refusals() {
  static const std::string longName = std::string(250, 'n') + ".txt"; // "t/ok/" + 254: 259 units, accepted
  static const std::vector<Refusal> refusals = {
      {"every bad name, in one message",
       1,
       {"cannot pack 19 things (nothing was written)",
        "\"t/a:b.txt\": holds the character :",
        "\"t/star*.txt\": holds the character *",
        "\"t/q?.txt\": holds the character ?",
        "\"t/quote\".txt\": holds the character \"",
        "\"t/lt<.txt\": holds the character <",
        "\"t/lt<.txt\": holds the character <",
        "\"t/gt>.txt\": holds the character >",
        "\"t/pipe|.txt\": holds the character |",
        "\"t/back\\slash.txt\": holds the character \\",
        "\"t/semi;colon.txt\": holds the character ;",
        "\"t/ctl\x01.txt\": holds a control character",
        "\"t/dot.\": ends with a blank or a dot",
        "\"t/blank \": ends with a blank or a dot",
        "\"t/CON\": is a device name",
        "\"t/nul.txt\": is a device name",
        "\"t/Com1.log\": is a device name",
        "\"t/bad./\": ends with a blank or a dot",
        "\"t/bad./in.txt\": \"bad.\" ends with a blank",
        "\"t/Case.txt\" and \"t/case.TXT\": differ only in case",
        "\"t/x/" + std::string(255, 'l') + "/" + std::string(255, 'm') +
            "/z.txt\": 521 UTF-16 units long; the stub extracts names of at most 519"},
       [](const std::string &d) {
         return Tree(d, {"a:b.txt",
                         "star*.txt",
                         "q?.txt",
                         "quote\".txt",
                         "lt<.txt",
                         "gt>.txt",
                         "pipe|.txt",
                         "back\\slash.txt",
                         "semi;colon.txt",
                         "ctl\x01.txt",
                         "dot.",
                         "blank ",
                         "CON",
                         "nul.txt",
                         "Com1.log",
                         "bad./in.txt",
                         "Case.txt",
                         "case.TXT",
                         "fine.txt",
                         "ok/" + longName,
                         "x/" + std::string(255, 'l') + "/" + std::string(255, 'm') + "/z.txt"});
       }},
      {"two inputs of one name",
       1,
       {"\"x.txt\": given twice"},
       [](const std::string &d) {
         Tree(d, {"a/x.txt", "b/x.txt"});
         return std::vector<std::string>{d + "/t/a/x.txt", d + "/t/b/x.txt"};
       }},
      {"a link loop",
       1,
       {"\"t/loop\": a link loop"},
       [](const std::string &d) {
         auto args = Tree(d, {"f.txt"});
         fs::create_symlink(".", d + "/t/loop");
         return args;
       }},
      {"a link to itself",
       1,
       {"\"t/self\": a link loop"},
       [](const std::string &d) {
         auto args = Tree(d, {"f.txt"});
         fs::create_symlink("self", d + "/t/self");
         return args;
       }},
      {"a link to nothing",
       1,
       {"\"t/gone\": a symbolic link to nothing"},
       [](const std::string &d) {
         auto args = Tree(d, {"f.txt"});
         fs::create_symlink("missing", d + "/t/gone");
         return args;
       }},
      {"a pipe",
       1,
       {"\"t/fifo\": neither a file nor a folder"},
       [](const std::string &d) {
         auto args = Tree(d, {"f.txt"});
         EXPECT_EQ(mkfifo((d + "/t/fifo").c_str(), 0644), 0);
         return args;
       }},
      {"a missing input",
       1,
       {"\"none\": No such file or directory"},
       [](const std::string &d) { return std::vector<std::string>{d + "/t/none"}; }},
      {"more than 65535 entries",
       1,
       {"65537 entries; an archive without Zip64 holds at most 65535"},
       [](const std::string &d) {
         fs::create_directories(d + "/t");
         for (int i = 0; i < 65536; ++i)
           std::fclose(std::fopen((d + "/t/" + std::to_string(i)).c_str(), "w"));
         return std::vector<std::string>{d + "/t"};
       }},
      {"a file of 4 GiB",
       1,
       {"\"big.bin\": 4294967296 bytes; an entry of an archive without Zip64"},
       [](const std::string &d) {
         Sparse(d + "/big.bin", 0x100000000ull);
         return std::vector<std::string>{d + "/big.bin"};
       }},
      {"stored files past 4 GiB - 1",
       1,
       {"past 4 GiB - 1; Windows does not start an executable that large"},
       [](const std::string &d) {
         Sparse(d + "/a.bin", 0x80000000ull);
         Sparse(d + "/b.bin", 0x80000000ull);
         return std::vector<std::string>{"--level", "0", d + "/a.bin", d + "/b.bin"};
       }},
      {"only empty folders",
       1,
       {"nothing to pack"},
       [](const std::string &d) {
         fs::create_directories(d + "/t");
         return std::vector<std::string>{"-C", d + "/t", "."};
       }},
      {"'..' behind -C",
       2,
       {"must stay inside its folder"},
       [](const std::string &d) {
         Tree(d, {"f.txt"});
         return std::vector<std::string>{"-C", d + "/t", "../t/f.txt"};
       }},
      {"an absolute path behind -C",
       2,
       {"a path behind -C is relative"},
       [](const std::string &d) {
         return std::vector<std::string>{"-C", d, d + "/t"};
       }},
      {"-C without a PATH",
       2,
       {"is followed by no PATH"},
       [](const std::string &d) {
         return std::vector<std::string>{"-C", d};
       }},
      {"a level past 12",
       2,
       {"--level takes a number from 0 to 12"},
       [](const std::string &d) {
         return std::vector<std::string>{"--level", "13", d};
       }},
      {"an empty password",
       1,
       {"the password (the file's first line) is empty"},
       [](const std::string &d) {
         WriteFile(d + "/pw", std::string("\nsecond line"));
         return std::vector<std::string>{"--password-file", d + "/pw", Tree(d, {"f.txt"})[0]};
       }},
      {"a password outside ASCII",
       1,
       {"outside printable ASCII"},
       [](const std::string &d) {
         WriteFile(d + "/pw", std::string("pässword\n"));
         return std::vector<std::string>{"--password-file", d + "/pw", Tree(d, {"f.txt"})[0]};
       }},
      {"a password the stub's box cannot take",
       1,
       {"128 characters long; the stub's password box takes at most 127"},
       [](const std::string &d) {
         WriteFile(d + "/pw", std::string(128, 'p'));
         return std::vector<std::string>{"--password-file", d + "/pw", Tree(d, {"f.txt"})[0]};
       }},
      {"a missing password file",
       1,
       {"cannot open"},
       [](const std::string &d) {
         return std::vector<std::string>{"--password-file", d + "/none", Tree(d, {"f.txt"})[0]};
       }},
  };
  return refusals;
}

TEST_F(MksfxPackTest, RefusesEveryOffenderBeforeWritingAnything) {
  for (const Refusal &c : Refusals()) {
    SCOPED_TRACE(c.name);
    TempDir work;
    std::vector<std::string> args = c.prepare(work.path());
    std::string out = work.file("out.exe");
    std::set<std::string> before;
    for (const auto &e : fs::directory_iterator(work.path()))
      before.insert(e.path().filename().string());
    Result r = Pack(args, out);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &m : c.messages)
      EXPECT_NE(r.err.find(m), std::string::npos) << "missing: " << m << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, "");
    std::set<std::string> after;
    for (const auto &e : fs::directory_iterator(work.path()))
      after.insert(e.path().filename().string());
    EXPECT_EQ(after, before) << "no output and no temporary file may be left";
  }
}

TEST_F(MksfxPackTest, EncryptedBuildOpensWithThePasswordOnly) {
  std::vector<Node> nodes = SampleTree();
  MakeTree(dir.file("src"), nodes);
  WriteFile(dir.file("pw.txt"), std::string("correct horse 42\r\nnot part of it\n"));
  std::string out = dir.file("enc.exe"), again = dir.file("enc2.exe");
  Result r = Pack({"--password-file", dir.file("pw.txt"), dir.file("src/MyApp")}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Pack({"--password-file", dir.file("pw.txt"), dir.file("src/MyApp")}, again).status, 0);

  std::string dest = dir.file("ok");
  EXPECT_EQ(Extract(out, dest, {"--password", "correct horse 42"}), "");
  ExpectTree(dest, nodes, "with the password");

  // A wrong password opens nothing: the engine asks again, is told to skip, and no file comes out.
  Result wrong = RunProgram(SfxExtract(), {out, dir.file("wrong"), "--password", "correct horse 43"});
  for (const auto &e : fs::recursive_directory_iterator(dir.file("wrong")))
    EXPECT_TRUE(e.is_directory()) << e.path();

  // Every file is AES-256 AE-2 (CRC-32 0 in the headers), folders are not encrypted; fresh salts make
  // every build differ, in the same size.
  for (const Central &c : CentralDirectory(ReadFile(out))) {
    bool folder = c.name.back() == '/';
    EXPECT_EQ(c.method, folder ? 0u : 99u) << c.name;
    EXPECT_EQ((c.flags & 1) != 0, !folder) << c.name;
    EXPECT_EQ(c.crc, 0u) << c.name;
  }
  EXPECT_EQ(fs::file_size(out), fs::file_size(again));
  EXPECT_FALSE(ReadFile(out) == ReadFile(again));

  if (sfxtest::HaveTool("7zz")) {
    Result peer =
        RunProgram("7zz", {"x", "-y", "-bso0", "-bsp0", "-pcorrect horse 42", "-o" + dir.file("7zz"), out});
    EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
    for (const Node &n : nodes) {
      if (n.name.back() != '/') {
        EXPECT_EQ(ReadFile(dir.file("7zz/" + n.name)), n.data) << n.name;
      }
    }
  }

  Result info = RunMksfx({"--info", out});
  EXPECT_NE(info.out.find("payload encryption: all of 7 files: AES-256 (AE-2) 7"), std::string::npos)
      << info.out;
}

// --info reports the payload, and the CRC-32 of a packed payload (--crc) is the one the stub computes.
TEST_F(MksfxPackTest, InfoReportsThePayload) {
  MakeTree(dir.file("src"), SampleTree());
  std::string out = dir.file("i.exe");
  ASSERT_EQ(Pack({"--crc", dir.file("src/MyApp")}, out).status, 0);
  Result info = RunMksfx({"--info", out});
  ASSERT_EQ(info.status, 0) << info.err;
  uint64_t packed = 0, unpacked = 0;
  for (const Central &c : CentralDirectory(ReadFile(out)))
    packed += c.packed, unpacked += c.size;
  for (const std::string &line :
       {std::string("payload entries: 12 (7 files, 5 folders)\n"),
        "payload size: " + std::to_string(packed) + " bytes packed, " + std::to_string(unpacked) +
            " unpacked\n",
        std::string("payload methods: deflated 1, stored 6\n"), std::string("payload encryption: none\n"),
        std::string("(matches the archive)\n")})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
}

TEST_F(MksfxPackTest, ZipArchiveIsPackedAsAFileWhenPackingIsAskedFor) {
  WriteFile(dir.file("given.zip"), std::string("not even a zip archive"));
  std::string out = dir.file("z.exe");
  Result r = Pack({"--level", "9", dir.file("given.zip")}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Central> entries = CentralDirectory(ReadFile(out));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "given.zip");
}

// On a terminal a slow build shows one status line; --quiet silences it.
TEST_F(MksfxPackTest, ProgressLineOnATerminalOnly) {
  if (!sfxtest::HaveTool("script"))
    GTEST_SKIP() << "script (util-linux) is not installed";
  fs::create_directories(dir.file("big"));
  std::string text = Text(150000);
  for (int i = 0; i < 4; ++i)
    WriteFile(dir.file("big/part" + std::to_string(i) + ".txt"), text + std::to_string(i));
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    std::string command = ShellQuote(Mksfx()) + " --stub " + ShellQuote(stubPath) +
                          " --threads 1 --level 12 " + (quiet ? "--quiet " : "") + "-o " +
                          ShellQuote(dir.file("p.exe")) + " " + ShellQuote(dir.file("big"));
    std::string log = dir.file("typescript");
    ASSERT_EQ(sfxtest::Run("script -qec " + ShellQuote(command) + " " + ShellQuote(log) + " >/dev/null"), 0);
    std::string seen = ReadText(log);
    bool shown = seen.find(" files, ") != std::string::npos && seen.find(" MB/s, ") != std::string::npos &&
                 seen.find(" left") != std::string::npos;
    EXPECT_EQ(shown, !quiet) << seen;
  }
}

} // namespace
