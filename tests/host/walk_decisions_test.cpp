// The worker's decisions under the scripted desktop: the replace question's five answers, the password
// loop, refused names, hostile names, CRC failures and missing decoders, folders that cannot be created,
// cancel in the middle of an entry, and the list of extracted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../unit/walk_zip.h"
#include "walk_host.h"

namespace fs = std::filesystem;
using namespace walktest;

namespace {

std::string Text(const sfxtest::Bytes &b) { return std::string(b.begin(), b.end()); }
sfxtest::Bytes B(const std::string &s) { return sfxtest::Bytes(s.begin(), s.end()); }

ZipEntry Stored(const std::string &name, const std::string &data) {
  ZipEntry e;
  e.name = name;
  e.data = B(data);
  return e;
}

void SetTime(const fs::path &path, int64_t unixSeconds) {
  std::wstring p = HostFromLinuxPath(path.string());
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint64_t ticks = (uint64_t)unixSeconds * 10000000ULL + 116444736000000000ULL;
  FILETIME t = {(DWORD)ticks, (DWORD)(ticks >> 32)};
  SetFileTime(h, NULL, NULL, &t);
  CloseHandle(h);
}

const int64_t YEAR_2000 = 946684800, YEAR_2030 = 1893456000; // the archive's entries are from 2020

struct OverwriteCase {
  const char *label;
  std::vector<int> answers;
  bool withoutAsking;
  int64_t existingTimes[3];
  const char *expected; // per file: N new, O old
  size_t questions;
  DWORD result;
  LONG cancelState;
};

TEST(WalkDecisions, ReplaceQuestion) {
  const OverwriteCase cases[] = {
      {"yes", {IDYES, IDYES, IDYES}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "NNN", 3, 0, 0},
      {"no", {IDNO, IDNO, IDNO}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "OOO", 3, 0, 0},
      {"yes then no", {IDYES, IDNO, IDYES}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "NON", 3, 0, 0},
      {"yes to all", {100}, false, {YEAR_2030, YEAR_2000, YEAR_2030}, "NNN", 1, 0, 0},
      {"newer, existing older", {1004}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "NNN", 1, 0, 0},
      {"newer, existing newer", {1004}, false, {YEAR_2030, YEAR_2030, YEAR_2030}, "OOO", 1, 0, 0},
      {"newer, mixed", {1004}, false, {YEAR_2000, YEAR_2030, YEAR_2000}, "NON", 1, 0, 0},
      {"cancel", {-1}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "OOO", 1, (DWORD)-1, 100},
      {"not shown", {}, false, {YEAR_2000, YEAR_2000, YEAR_2000}, "OOO", 3, 0, 0},
      {"without asking", {}, true, {YEAR_2030, YEAR_2030, YEAR_2030}, "NNN", 0, 0, 0},
  };
  for (const OverwriteCase &c : cases) {
    SCOPED_TRACE(c.label);
    sfxtest::TempDir temp;
    sfxtest::WriteFile(temp.file("a.zip"), BuildZip({Stored("a.txt", "new a"), Stored("sub/b.txt", "new b"),
                                                     Stored("c.txt", "new c")}));
    fs::path dest = fs::path(temp.path()) / "dest";
    const char *names[3] = {"a.txt", "sub/b.txt", "c.txt"};
    fs::create_directories(dest / "sub");
    for (int i = 0; i < 3; i++) {
      sfxtest::WriteFile((dest / names[i]).string(), std::string("old"));
      SetTime(dest / names[i], c.existingTimes[i]);
    }
    WalkOptions options;
    options.overwriteAnswers = c.answers;
    options.overwriteWithoutAsking = c.withoutAsking;
    WalkOutcome out = RunWalk(temp.file("a.zip"), dest.string(), options);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.cancelState, c.cancelState);
    std::vector<std::wstring> asked = out.Asked(L"AskOverwrite");
    EXPECT_EQ(asked.size(), c.questions);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0], HostFromLinuxPath((dest / "a.txt").string()));
    }
    for (int i = 0; i < 3; i++) {
      std::string content = Text(sfxtest::ReadFile((dest / names[i]).string()));
      EXPECT_EQ(content, c.expected[i] == 'N' ? std::string("new ") + names[i][i == 1 ? 4 : 0] : "old")
          << names[i];
    }
    // The animation stands still while each question is shown; Cancel closes the progress dialog.
    EXPECT_EQ(out.Sent(PAUSE_ANIMATION_MESSAGE), (int)c.questions);
    EXPECT_EQ(out.Sent(RESUME_ANIMATION_MESSAGE), (int)c.questions);
    EXPECT_GE(out.Sent(WM_CLOSE), 1);
    EXPECT_TRUE(out.Boxes().empty());
  }
}

struct PasswordCase {
  const char *label;
  std::vector<DesktopAnswer> answers;
  std::vector<const char *> asked; // entries the question named, in order
  const char *present;             // per entry: 1 extracted, 0 absent
  int invalidMessages;
  DWORD result;
};

TEST(WalkDecisions, PasswordLoop) {
  const PasswordCase cases[] = {
      {"right", {{1, "one"}, {1, "two"}}, {"e1.txt", "e4.txt"}, "1111", 0, 0},
      {"wrong then right",
       {{1, "bad"}, {1, "one"}, {1, "two"}},
       {"e1.txt", "e1.txt", "e4.txt"},
       "1111",
       1,
       0},
      {"wrong then skip",
       {{1, "bad"}, {0, ""}, {1, "one"}, {1, "two"}},
       {"e1.txt", "e1.txt", "e2.txt", "e4.txt"},
       "0111",
       1,
       0},
      {"empty then right", {{1, ""}, {1, "one"}, {0, ""}}, {"e1.txt", "e1.txt", "e4.txt"}, "1110", 1, 0},
      {"cancel", {{2, ""}}, {"e1.txt"}, "0000", 0, (DWORD)-1},
      {"no answer skips", {}, {"e1.txt", "e2.txt", "e4.txt"}, "0010", 0, 0},
  };
  for (const PasswordCase &c : cases) {
    SCOPED_TRACE(c.label);
    ZipEntry e1 = Stored("e1.txt", "first secret"), e2 = Stored("e2.txt", "second secret"),
             e3 = Stored("e3.txt", "plain"), e4 = Stored("e4.txt", "other secret");
    e1.password = e2.password = "one";
    e4.password = "two";
    sfxtest::TempDir temp;
    sfxtest::WriteFile(temp.file("p.zip"), BuildZip({e1, e2, e3, e4}));
    fs::path dest = fs::path(temp.path()) / "dest";
    WalkOptions options;
    options.passwords = c.answers;
    WalkOutcome out = RunWalk(temp.file("p.zip"), dest.string(), options);
    EXPECT_EQ(out.result, c.result);
    std::vector<std::wstring> asked = out.Asked(L"AskPassword");
    ASSERT_EQ(asked.size(), c.asked.size());
    for (size_t i = 0; i < asked.size(); i++)
      EXPECT_EQ(asked[i], sfxtest::Widen(c.asked[i]));
    const ZipEntry *entries[4] = {&e1, &e2, &e3, &e4};
    for (int i = 0; i < 4; i++) {
      fs::path p = dest / entries[i]->name;
      if (c.present[i] == '1') {
        EXPECT_EQ(sfxtest::ReadFile(p.string()), entries[i]->data) << entries[i]->name;
      } else {
        EXPECT_FALSE(fs::exists(p)) << entries[i]->name;
      }
    }
    int invalid = 0;
    for (const DesktopCall *b : out.Boxes()) {
      EXPECT_EQ(b->text, L"Invalid Decryption Password.");
      EXPECT_EQ(b->caption, L"Warning");
      EXPECT_EQ(b->style & 0xF0, (UINT)MB_ICONWARNING);
      EXPECT_EQ(b->window, FakeProgressWindow());
      invalid++;
    }
    EXPECT_EQ(invalid, c.invalidMessages);
    if (c.result == 0) {
      EXPECT_EQ(out.Sent(PAUSE_ANIMATION_MESSAGE), out.Sent(RESUME_ANIMATION_MESSAGE));
    } else {
      EXPECT_EQ(out.Sent(RESUME_ANIMATION_MESSAGE), 0); // Cancel leaves at once
      EXPECT_EQ(out.cancelState, 100);
    }
  }
}

TEST(WalkDecisions, RefusedNamesAreSkippedAndTheWalkGoesOn) {
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("n.zip"),
                     BuildZip({Stored("good1.txt", "1"), Stored("semi;colon.txt", "x"), Stored("   ", "x"),
                               Stored("a:b?.txt", "reserved"), Stored("good2.txt", "2")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOutcome out = RunWalk(temp.file("n.zip"), dest.string());
  EXPECT_EQ(out.result, 0u);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->text, L"semi;colon.txt\n\ninvalid filename.(skipped)");
  EXPECT_EQ(boxes[0]->caption, L"VAZ-IDA");
  EXPECT_EQ(boxes[0]->style & 0xF0, (UINT)MB_ICONWARNING);
  EXPECT_EQ(boxes[0]->window, nullptr);
  EXPECT_EQ(boxes[1]->text, L"\n\ninvalid filename.(skipped)");
  std::map<std::string, std::string> expected = {
      {"good1.txt", "1"}, {"a_b_.txt", "reserved"}, {"good2.txt", "2"}};
  EXPECT_EQ(Tree(dest.string()), expected);
}

TEST(WalkDecisions, HostileNamesNeverLeaveTheDestination) {
  struct Case {
    const char *raw;
    const char *inside; // where it lands, or nullptr: refused with string 6
  } cases[] = {
      {"..", nullptr},
      {"a/..", nullptr},
      {"....//evil1.txt", nullptr},
      {"....//....//evil2.txt", nullptr},
      {"....//sibling/....//dest/evil3.txt", nullptr},
      {"CON", nullptr},
      {"nul.txt", nullptr},
      {"deep/aux.log", nullptr},
      {"...", nullptr},
      {"../up1.txt", "up1.txt"},
      {"..\\up2.txt", "up2.txt"},
      {"/abs/root.txt", "abs/root.txt"},
      {"\\\\server\\share\\unc.txt", "server/share/unc.txt"},
      {"C:\\drive.txt", "C_/drive.txt"},
      {"x/.. /y.txt", "x/.. /y.txt"},
  };
  std::vector<ZipEntry> entries;
  for (const Case &c : cases)
    entries.push_back(Stored(c.raw, std::string("data of ") + c.raw));
  entries.push_back(Stored("last.txt", "last"));
  // Once with a short destination, once with one so long that every output path is past the plain
  // form's limit and goes to the file system in the long form.
  for (bool longDestination : {false, true}) {
    SCOPED_TRACE(longDestination ? "long destination" : "short destination");
    sfxtest::TempDir temp;
    sfxtest::WriteFile(temp.file("h.zip"), BuildZip(entries));
    fs::path outer = fs::path(temp.path()) / "outer";
    // The long one ends 252 units from the drive: past the plain form's limit, inside g_destination's.
    size_t outerLength = sfxtest::PlatformPath(outer.string()).size() + 1;
    fs::path dest = outer / std::string(longDestination ? 251 - outerLength : 4, 'd');
    ASSERT_EQ(sfxtest::PlatformPath(dest.string()).size() >= PLAIN_PATH_LIMIT, longDestination);
    WalkOutcome out = RunWalk(temp.file("h.zip"), dest.string());
    EXPECT_EQ(out.result, 0u);
    EXPECT_EQ(out.cancelState, 0);
    size_t refused = 0;
    for (const Case &c : cases) {
      if (!c.inside) {
        refused++;
        continue;
      }
      EXPECT_EQ(Text(sfxtest::ReadFile((dest / c.inside).string())), std::string("data of ") + c.raw)
          << c.raw;
    }
    EXPECT_EQ(Text(sfxtest::ReadFile((dest / "last.txt").string())), "last");
    auto boxes = out.Boxes();
    EXPECT_EQ(boxes.size(), refused);
    for (const DesktopCall *b : boxes) {
      EXPECT_NE(b->text.find(L"invalid filename.(skipped)"), std::wstring::npos);
      EXPECT_EQ(b->caption, L"VAZ-IDA");
    }
    EXPECT_EQ(out.lost, (LONG)refused); // a refused name is a lost entry
    std::set<std::string> beside, above;
    for (auto &e : fs::directory_iterator(outer))
      beside.insert(e.path().filename().string());
    for (auto &e : fs::directory_iterator(temp.path()))
      above.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{dest.filename().string()});
    EXPECT_EQ(above, (std::set<std::string>{"h.zip", "outer"}));
  }
}

std::string Levels(size_t count, size_t length, const std::string &file) {
  std::string name;
  for (size_t i = 0; i < count; i++)
    name += std::string(length - 2, (char)('a' + i % 26)) + std::to_string(i % 10) + "/";
  return name + file;
}

// Names past 260 bytes are entries like any other: the long form writes them, gives them their time and
// attributes, and the replace question finds them. A name longer than the entry record holds is refused
// with string 6 (named by its beginning) and lost; so is one with a level longer than a file system holds.
TEST(WalkDecisions, LongNamesAreExtractedThoseTooLongRefused) {
  std::string deep = Levels(6, 60, "file.txt"); // 368 bytes
  auto sun = [](size_t count) {                 // U+65E5, three bytes each
    std::string text;
    for (size_t i = 0; i < count; i++)
      text += "\xE6\x97\xA5";
    return text;
  };
  std::string japanese = Levels(2, 30, "") + sun(80) + "/" + sun(70) + ".txt"; // 515 bytes, 215 units
  std::string tooLong = Levels(9, 110, "end.txt");                             // 997 bytes, as many units
  std::string overlongLevel = std::string(256, 'L') + "/x.txt";                // one level of 256 units
  ZipEntry deepEntry = Stored(deep, "deep file");
  deepEntry.externalAttributes = 0x21;
  ZipEntry japaneseEntry = Stored(japanese, "utf-8 name");
  japaneseEntry.flags = 0x800;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("l.zip"),
                     BuildZip({deepEntry, Stored(tooLong, "refused"), japaneseEntry,
                               Stored(overlongLevel, "refused too"), Stored("after.txt", "after")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOutcome out = RunWalk(temp.file("l.zip"), dest.string());
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(out.cancelState, 0);
  EXPECT_EQ(out.lost, 2);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 2u) << DesktopTranscript();
  std::wstring shown = HostWiden(tooLong);
  std::replace(shown.begin(), shown.end(), L'/', L'\\');
  EXPECT_EQ(boxes[0]->text, shown.substr(0, ENTRY_NAME_UNITS - 2) + L"\u2026\n\ninvalid filename.(skipped)");
  EXPECT_EQ(boxes[0]->style & 0xF0, (UINT)MB_ICONWARNING);
  std::wstring level = HostWiden(overlongLevel);
  std::replace(level.begin(), level.end(), L'/', L'\\');
  EXPECT_EQ(boxes[1]->text, level + L"\n\ninvalid filename.(skipped)");

  std::wstring deepPath = HostFromLinuxPath((dest / deep).string());
  ASSERT_GT(deepPath.size(), (size_t)MAX_PATH);
  EXPECT_EQ(Text(sfxtest::ReadFile((dest / deep).string())), "deep file");
  EXPECT_EQ(Text(sfxtest::ReadFile((dest / japanese).string())), "utf-8 name");
  EXPECT_EQ(Text(sfxtest::ReadFile((dest / "after.txt").string())), "after");
  // The plain form cannot reach the file; its long form shows the entry's attributes and time.
  EXPECT_EQ(GetFileAttributesW(deepPath.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
  std::wstring longForm = LongPathForm(deepPath.c_str());
  EXPECT_EQ(longForm, L"\\\\?\\" + deepPath);
  DWORD attributes = GetFileAttributesW(longForm.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  HANDLE h = CreateFileW(longForm.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written = {0, 0}, local, utc;
  GetFileTime(h, NULL, NULL, &written);
  CloseHandle(h);
  ASSERT_TRUE(DosDateTimeToFileTime(ZipEntry().dosDate, ZipEntry().dosTime, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(written.dwLowDateTime, utc.dwLowDateTime);
  EXPECT_EQ(written.dwHighDateTime, utc.dwHighDateTime);

  // Again over what is there: the replace question finds the long file and names its path.
  WalkOptions again;
  again.overwriteAnswers = {IDYES, IDNO, IDNO};
  out = RunWalk(temp.file("l.zip"), dest.string(), again);
  EXPECT_EQ(out.Asked(L"AskOverwrite"),
            (std::vector<std::wstring>{deepPath, HostFromLinuxPath((dest / japanese).string()),
                                       HostFromLinuxPath((dest / "after.txt").string())}));
  EXPECT_EQ(Text(sfxtest::ReadFile((dest / deep).string())), "deep file");
  SetFileAttributesW(longForm.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A disk that fills up in the middle of an entry: the system's text with Retry and Cancel, the partial
// file gone at once. Retry, once there is room, extracts the entry again from its start (an encrypted
// one with the password already given); Cancel stops the run as the progress dialog's Cancel does.
TEST(WalkDecisions, WriteErrorRetryAndCancel) {
  std::string big(300000, 0);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (char)(i * 13 + (i >> 7));
  ZipEntry secret = Stored("sub/secret.bin", big);
  secret.password = "pw";
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("w.zip"),
                     BuildZip({Stored("first.txt", "first"), secret, Stored("after.txt", "after")}));
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry" : "cancel");
    fs::path dest = fs::path(temp.path()) / (retry ? "retry" : "cancel");
    bool partialSeen = true;
    WalkOptions options;
    options.passwords = {{1, "pw"}};
    options.hook = [&](const DesktopCall &call, LRESULT *result) {
      if (call.kind != DesktopKind::MessageBox)
        return false;
      partialSeen = fs::exists(dest / "sub" / "secret.bin");
      HostSetDiskSpace(-1); // the user makes room
      *result = retry ? IDRETRY : IDCANCEL;
      return true;
    };
    HostSetDiskSpace(100000);
    WalkOutcome out = RunWalk(temp.file("w.zip"), dest.string(), options);
    HostSetDiskSpace(-1);
    auto boxes = out.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
    EXPECT_EQ(boxes[0]->text, L"There is not enough space on the disk.\r\n");
    EXPECT_EQ(boxes[0]->caption, L"VAZ-IDA");
    EXPECT_EQ(boxes[0]->style, (UINT)(MB_RETRYCANCEL | MB_ICONERROR));
    EXPECT_EQ(boxes[0]->window, FakeProgressWindow());
    EXPECT_FALSE(partialSeen);
    EXPECT_EQ(out.Asked(L"AskPassword").size(), 1u);
    EXPECT_EQ(Text(sfxtest::ReadFile((dest / "first.txt").string())), "first");
    if (retry) {
      EXPECT_EQ(out.cancelState, 0);
      EXPECT_EQ(out.lost, 0);
      EXPECT_EQ(Text(sfxtest::ReadFile((dest / "sub" / "secret.bin").string())), big);
      EXPECT_EQ(Text(sfxtest::ReadFile((dest / "after.txt").string())), "after");
    } else {
      EXPECT_EQ(out.cancelState, CANCEL_USER);
      EXPECT_EQ(out.lost, 1);
      EXPECT_FALSE(fs::exists(dest / "sub" / "secret.bin"));
      EXPECT_FALSE(fs::exists(dest / "after.txt"));
    }
  }
}

TEST(WalkDecisions, CrcFailuresAndMissingDecoders) {
  ZipEntry bad = Stored("bad.txt", "damaged");
  bad.badCrc = true;
  ZipEntry unknown = Stored("method12.bin", "whatever");
  unknown.method = 12;
  ZipEntry unknownEmpty = Stored("method12-empty.bin", "");
  unknownEmpty.method = 12;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("c.zip"), BuildZip({bad, unknown, unknownEmpty, Stored("fine.txt", "fine")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOutcome out = RunWalk(temp.file("c.zip"), dest.string());
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(out.lost, 2); // the walk went on, but the run fails
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // A damaged entry fails its check; one without a decoder is named with its method, never taken for a
  // damaged one.
  EXPECT_EQ(boxes[0]->text, L"CRC Error!");
  EXPECT_EQ(boxes[1]->text, L"method12.bin\n\nunsupported compression method 12 (bzip2).(skipped)");
  for (const DesktopCall *b : boxes) {
    EXPECT_EQ(b->caption, L"VAZ-IDA");
    EXPECT_EQ(b->style & 0xF0, (UINT)MB_ICONERROR);
    EXPECT_EQ(b->window, FakeProgressWindow());
  }
  std::map<std::string, std::string> expected = {{"method12-empty.bin", ""}, {"fine.txt", "fine"}};
  EXPECT_EQ(Tree(dest.string()), expected);
}

// Only an encrypted entry is judged by an authentication code: a plain entry that merely carries an AES
// extra field is judged by its CRC-32 like any other, whatever an earlier entry left behind.
TEST(WalkDecisions, PlainEntryWithAnAesExtraFieldIsJudgedByItsCrc) {
  ZipEntry good = Stored("good.txt", "kept");
  good.localExtra = AesExtra(3, 0);
  ZipEntry bad = Stored("bad.txt", "damaged");
  bad.localExtra = AesExtra(1, 0);
  bad.badCrc = true;
  ZipEntry after = Stored("after.txt", "also kept");
  after.localExtra = AesExtra(2, 0);
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("a.zip"), BuildZip({good, bad, after}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOutcome out = RunWalk(temp.file("a.zip"), dest.string());
  EXPECT_EQ(out.result, 0u);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text, L"CRC Error!");
  std::map<std::string, std::string> expected = {{"good.txt", "kept"}, {"after.txt", "also kept"}};
  EXPECT_EQ(Tree(dest.string()), expected);
}

// A local header the reader refuses (its name runs past the end of the file) sits between two good entries
// and is listed in the central directory. The entry after it must still get its own central header: its UTF-8
// name (decoded because its host is Unix), its sizes and CRC-32 (it has a data descriptor) and its read-only
// attribute; also when the archive was joined behind other bytes without moving its offsets.
TEST(WalkDecisions, RefusedLocalHeaderLeavesItsCentralHeaderBehind) {
  ZipEntry first = Stored("first.txt", "1");
  ZipEntry refused = Stored("refused.txt", "refused");
  refused.externalAttributes = 0x20;
  ZipEntry second = Stored("s\xC3\xBC\xC3\x9F.txt", "second entry");
  second.hostSystem = 3;
  second.externalAttributes = 0x21;
  second.dataDescriptor = true;
  second.dosTime = (8 << 11) | (15 << 5);
  sfxtest::Bytes zip = BuildZip({first, refused, second});
  size_t local = 0; // the second local header
  for (int found = 0;; local++) {
    if (zip[local] == 'P' && zip[local + 1] == 'K' && zip[local + 2] == 3 && zip[local + 3] == 4 &&
        ++found == 2)
      break;
  }
  zip[local + 26] = zip[local + 27] = 0xFF; // a name of 65535 bytes: more than the archive holds
  sfxtest::Bytes joined(3000, 0x90);
  joined.insert(joined.end(), zip.begin(), zip.end());
  for (const auto &[label, bytes] : {std::pair{"archive", zip}, std::pair{"joined unmoved", joined}}) {
    SCOPED_TRACE(label);
    sfxtest::TempDir temp;
    sfxtest::WriteFile(temp.file("p.zip"), bytes);
    fs::path dest = fs::path(temp.path()) / "dest";
    WalkOutcome out = RunWalk(temp.file("p.zip"), dest.string());
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(out.Boxes().empty()) << DesktopTranscript();
    std::map<std::string, std::string> expected = {{"first.txt", "1"},
                                                   {"s\xC3\xBC\xC3\x9F.txt", "second entry"}};
    EXPECT_EQ(Tree(dest.string()), expected);
    std::wstring second = HostFromLinuxPath((dest / "s\xC3\xBC\xC3\x9F.txt").string());
    DWORD attributes = GetFileAttributesW(second.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
    HANDLE h = CreateFileW(second.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written = {0, 0}, local, utc;
    GetFileTime(h, NULL, NULL, &written);
    CloseHandle(h);
    ASSERT_TRUE(DosDateTimeToFileTime(ZipEntry().dosDate, (8 << 11) | (15 << 5), &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(written.dwLowDateTime, utc.dwLowDateTime);
    EXPECT_EQ(written.dwHighDateTime, utc.dwHighDateTime);
    SetFileAttributesW(second.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WalkDecisions, FolderThatCannotBeCreatedStopsTheWalk) {
  sfxtest::TempDir temp;
  sfxtest::WriteFile(
      temp.file("f.zip"),
      BuildZip({Stored("first.txt", "1"), Stored("blocker/inside.txt", "x"), Stored("after.txt", "2")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  fs::create_directories(dest);
  sfxtest::WriteFile((dest / "blocker").string(), std::string("a file where a folder should be"));
  WalkOutcome out = RunWalk(temp.file("f.zip"), dest.string());
  EXPECT_EQ(out.result, (DWORD)-1);
  EXPECT_EQ(out.cancelState, 1);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text, L"Cannot create a folder.\nThis archive forbids writing.");
  EXPECT_EQ(boxes[0]->style & 0xF0, (UINT)MB_ICONERROR);
  EXPECT_TRUE(fs::exists(dest / "first.txt"));
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
  EXPECT_EQ(out.Sent(WM_CLOSE), 1);
}

TEST(WalkDecisions, CancelDuringALargeStoredEntryRemovesThePartialFile) {
  std::string big(1 << 20, 'b');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (char)(i * 7 + (i >> 9));
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("big.zip"),
                     BuildZip({Stored("small.txt", "s"), Stored("big.bin", big), Stored("after.txt", "a")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  int progress = 0;
  WalkOptions options;
  options.hook = [&](const DesktopCall &call, LRESULT *) {
    if (call.kind == DesktopKind::SendMessage && call.message == PROGRESS_MESSAGE && ++progress == 4)
      g_cancelState = 100; // the Cancel button, pressed while the third block of big.bin goes out
    return false;
  };
  WalkOutcome out = RunWalk(temp.file("big.zip"), dest.string(), options);
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(out.cancelState, 100);
  EXPECT_TRUE(fs::exists(dest / "small.txt"));
  EXPECT_FALSE(fs::exists(dest / "big.bin"));
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
  EXPECT_TRUE(out.Boxes().empty());
  EXPECT_EQ(out.Sent(WM_CLOSE), 1);
}

// With the bar's step that the progress dialog sets, the blocks of one entry send no message until the
// entry's end, where the last position goes out: at the worker's box and at the walk's end the bar stands
// exactly where a message per block leaves it.
TEST(WalkDecisions, ProgressMessagesAreCoalescedWithinAnEntryAndTheBarEndsAlike) {
  std::string big(1 << 20, 'b');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (char)(i * 13 + (i >> 11));
  ZipEntry bad = Stored("bad.bin", std::string(8192, 'x'));
  bad.badCrc = true;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("p.zip"), BuildZip({Stored("big.bin", big), bad, Stored("after.txt", "a")}));
  struct Seen {
    int messages = 0;
    LPARAM atBox = -1;
    LPARAM last = -1;
  };
  auto run = [&](LONG step) {
    Seen seen;
    WalkOptions options;
    options.overwriteWithoutAsking = true;
    options.hook = [&](const DesktopCall &call, LRESULT *) {
      if (call.kind == DesktopKind::MessageBox)
        seen.atBox = DesktopLastProgress();
      return false;
    };
    DWORD now = 5000; // a clock that stands still: only the step decides
    HostSetTickCount([&now] { return now; });
    SetProgressStep(step);
    WalkOutcome out = RunWalk(temp.file("p.zip"), (fs::path(temp.path()) / "dest").string(), options);
    seen.messages = DesktopProgressCount();
    seen.last = DesktopLastProgress();
    SetProgressStep(0);
    HostSetTickCount(nullptr);
    EXPECT_EQ(out.Boxes().size(), 1u);
    return seen;
  };
  Seen each = run(0), coalesced = run(100000);
  EXPECT_EQ(each.messages, 16 + 1 + 1); // a block of 65536 bytes each, then one per small entry
  // One at the end of big.bin and one at the end of bad.bin; after.txt ends in the same 1024-byte unit,
  // which the bar shows already.
  EXPECT_EQ(coalesced.messages, 2);
  EXPECT_GT(each.atBox, 1024);
  EXPECT_EQ(coalesced.atBox, each.atBox);
  EXPECT_EQ(coalesced.last, each.last);
}

TEST(WalkDecisions, VerifiedFilesAreRememberedForDeletion) {
  ZipEntry bad = Stored("bad.txt", "x");
  bad.badCrc = true;
  ZipEntry folder = Stored("dir/", "");
  folder.externalAttributes = 0x10;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("r.zip"),
                     BuildZip({Stored("one.txt", "1"), folder, bad, Stored("dir/two.txt", "2")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOptions options;
  options.deleteAfterSetup = true;
  WalkOutcome out = RunWalk(temp.file("r.zip"), dest.string(), options);
  std::vector<std::wstring> remembered;
  for (WCHAR *p = StringListFirst(); p; p = StringListNext())
    remembered.push_back(p);
  std::vector<std::wstring> expected = {HostFromLinuxPath((dest / "one.txt").string()),
                                        HostFromLinuxPath((dest / "dir" / "two.txt").string())};
  EXPECT_EQ(remembered, expected);
  StringListClear();
}

// Entries that no password here opens (PKWARE's strong encryption: bit 6 with or without its extra
// field, a header masked for an encrypted central directory) are named and skipped without a password
// question; the walk goes on, the run fails.
TEST(WalkDecisions, UnsupportedEncryptionIsSkippedWithoutAQuestion) {
  ZipEntry strong = Stored("strong.bin", "ciphertext");
  strong.flags = 0x41;
  strong.localExtra = {0x17, 0x00, 0x08, 0x00, 0x02, 0x00, 0x0E, 0x66, 0x00, 0x01, 0x01, 0x00};
  ZipEntry bit6 = Stored("bit6.bin", "ciphertext");
  bit6.flags = 0x41;
  ZipEntry masked = Stored("masked.bin", "ciphertext");
  masked.flags = 0x2001;
  ZipEntry secret = Stored("secret.txt", "s");
  secret.password = "right";
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("s.zip"), BuildZip({Stored("before.txt", "b"), strong, bit6, masked,
                                                   Stored("dir/", ""), secret, Stored("after.txt", "a")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOptions options;
  options.passwords = {DesktopAnswer{1, "right"}};
  WalkOutcome out = RunWalk(temp.file("s.zip"), dest.string(), options);
  EXPECT_EQ(out.cancelState, 0);
  EXPECT_EQ(out.lost, 3);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  const wchar_t *names[] = {L"strong.bin", L"bit6.bin", L"masked.bin"};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(boxes[i]->text,
              std::wstring(names[i]) + L"\n\nunsupported encryption (PKWARE strong encryption).(skipped)");
    EXPECT_EQ(boxes[i]->style & 0xF0, (UINT)MB_ICONERROR);
    EXPECT_EQ(boxes[i]->window, FakeProgressWindow());
  }
  // The one question asked is the traditional entry's.
  EXPECT_EQ(out.Asked(L"AskPassword"), std::vector<std::wstring>{L"secret.txt"});
  std::map<std::string, std::string> expected = {
      {"before.txt", "b"}, {"dir", "/"}, {"secret.txt", "s"}, {"after.txt", "a"}};
  EXPECT_EQ(Tree(dest.string()), expected);
}

// Names the file system would refuse entry after entry (control characters), and names that cannot be
// told from their central header's, are refused with string 6; an entry of each method that has no
// decoder here is named with its method; the walk goes on and the run fails.
TEST(WalkDecisions, NamesAndMethodsThatCannotBeExtractedAreNamedAndSkipped) {
  ZipEntry tab = Stored("a\tb.txt", "t"), bell = Stored("dir\x07/x.txt", "b");
  ZipEntry shown = Stored("hidden.exe", "shown");
  shown.centralName = "listed.txt";
  std::vector<ZipEntry> entries = {tab, bell, shown};
  const int methods[] = {12, 14, 93, 95, 98, 7};
  const wchar_t *named[] = {L" (bzip2)", L" (LZMA)", L" (Zstandard)", L" (XZ)", L" (PPMd)", L""};
  for (int m : methods) {
    ZipEntry e = Stored("m" + std::to_string(m) + ".bin", "packed");
    e.method = (uint16_t)m;
    entries.push_back(e);
  }
  entries.push_back(Stored("after.txt", "a"));
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("n.zip"), BuildZip(entries));
  fs::path dest = fs::path(temp.path()) / "dest";
  WalkOutcome out = RunWalk(temp.file("n.zip"), dest.string());
  EXPECT_EQ(out.cancelState, 0);
  EXPECT_EQ(out.lost, 2 + 6);
  auto boxes = out.Boxes();
  ASSERT_EQ(boxes.size(), 8u);
  EXPECT_EQ(boxes[0]->text, L"a\tb.txt\n\ninvalid filename.(skipped)");
  EXPECT_EQ(boxes[1]->text, L"dir\x07\\x.txt\n\ninvalid filename.(skipped)");
  for (size_t i = 0; i < 2; i++)
    EXPECT_EQ(boxes[i]->style & 0xF0, (UINT)MB_ICONWARNING);
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(boxes[2 + i]->text, L"m" + std::to_wstring(methods[i]) +
                                      L".bin\n\nunsupported compression method " +
                                      std::to_wstring(methods[i]) + named[i] + L".(skipped)");
    EXPECT_EQ(boxes[2 + i]->style & 0xF0, (UINT)MB_ICONERROR);
    EXPECT_EQ(boxes[2 + i]->window, FakeProgressWindow());
  }
  // The central header's name was written, with the local header's data; no folder was made for an
  // entry that was refused.
  std::map<std::string, std::string> expected = {{"listed.txt", "shown"}, {"after.txt", "a"}};
  EXPECT_EQ(Tree(dest.string()), expected);
}

// A DOS date of 0 is no time: the file keeps the time it was written at, as under Windows, rather than
// the earliest time the file system holds.
TEST(WalkDecisions, DosDateZeroKeepsTheTimeOfWriting) {
  ZipEntry zero = Stored("zero.txt", "z");
  zero.dosDate = 0;
  zero.dosTime = 0;
  sfxtest::TempDir temp;
  sfxtest::WriteFile(temp.file("z.zip"), BuildZip({zero, Stored("zero-dir/", "")}));
  fs::path dest = fs::path(temp.path()) / "dest";
  auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  WalkOutcome out = RunWalk(temp.file("z.zip"), dest.string());
  EXPECT_EQ(out.lost, 0);
  EXPECT_GE(fs::last_write_time(dest / "zero.txt"), before);
}

} // namespace
