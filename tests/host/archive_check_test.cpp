// The archive check on Linux, on self-extracting files made by mksfx --crc from a small PE image: the
// covered bytes (the payload archive, not the image or the settings block), the mismatch message in both
// languages, dialog 103's range and positions, files signed after they were built (a certificate table
// behind the payload, with its alignment padding), and what the driver makes of a mismatch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "pe_image.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const uint32_t PE_OFFSET = 0x80;
const size_t SECURITY_DIRECTORY = PE_OFFSET + 24 + 96 + 4 * 8;

class ArchiveCheck : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sfxtest::HaveTool("zip"))
      GTEST_SKIP() << "Info-ZIP zip is not installed";
    DesktopReset();
    HostSetUiLanguage(1033);
    HostSetPlatformId(VER_PLATFORM_WIN32_NT);
    sfxtest::PeImageSpec layout;
    layout.sections = sfxtest::TypicalSections();
    layout.peOffset = PE_OFFSET;
    sfxtest::Bytes stub = sfxtest::MakePeImage(layout);
    sfxtest::PutLe(stub, PE_OFFSET + 24 + 92, 16, 4); // sixteen data directories, all empty
    sfxtest::WriteFile(dir.file("stub.exe"), stub);
    stubSize = stub.size();
    fs::create_directories(dir.file("content/docs"));
    sfxtest::WriteFile(dir.file("content/readme.txt"), std::string("read me\n"));
    // 250 000 bytes stored: a bar of range 2.
    std::string big(250000, 'b');
    for (size_t i = 0; i < big.size(); i += 7)
      big[i] = (char)('a' + i % 23);
    sfxtest::WriteFile(dir.file("content/docs/big.bin"), big);
    ASSERT_EQ(sfxtest::Run("cd '" + dir.file("content") +
                           "' && zip -q -0 -r ../big.zip . && zip -q ../small.zip readme.txt"),
              0);
  }

  std::string Make(const std::string &options, const std::string &archive = "big.zip",
                   const std::string &name = "setup.exe") {
    std::string out = dir.file(name);
    std::string command = "'" + sfxtest::BinaryDir() + "/tools/mksfx' --stub '" + dir.file("stub.exe") +
                          "' " + options + " -o '" + out + "' '" + dir.file(archive) + "'";
    EXPECT_EQ(sfxtest::Run(command), 0) << command;
    return out;
  }

  DWORD StoredCrc(const std::string &file) {
    sfxtest::Bytes bytes = sfxtest::ReadFile(file);
    size_t at = stubSize + SETTINGS_ARCHIVE_CRC_OFFSET;
    return (DWORD)bytes[at] | (DWORD)bytes[at + 1] << 8 | (DWORD)bytes[at + 2] << 16 |
           (DWORD)bytes[at + 3] << 24;
  }

  // Runs the check as the program of that file and returns its result.
  DWORD Check(const std::string &file, DWORD expected) {
    DesktopReset();
    HostSetModulePath(sfxtest::PlatformPath(file));
    return CheckArchiveCrc(NULL, GetModuleHandleA(NULL), expected);
  }

  std::vector<DesktopCall> Boxes() {
    std::vector<DesktopCall> out;
    for (const DesktopCall &c : DesktopCalls())
      if (c.kind == DesktopKind::MessageBox)
        out.push_back(c);
    return out;
  }

  void ExpectMismatchMessage(const std::wstring &text) {
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
    EXPECT_EQ(boxes[0].caption, L"Warning");
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].style, (UINT)MB_ICONERROR);
    EXPECT_EQ(boxes[0].window, nullptr);
  }

  // Appends what a signing tool appends: zero bytes up to the next multiple of 8, then a certificate table
  // of `tableSize` bytes, and points the security directory at it. Returns the table's offset.
  size_t Sign(const std::string &file, uint32_t tableSize = 1432) {
    sfxtest::Bytes bytes = sfxtest::ReadFile(file);
    while (bytes.size() % 8 != 0)
      bytes.push_back(0);
    size_t table = bytes.size();
    for (uint32_t i = 0; i < tableSize; ++i)
      bytes.push_back((uint8_t)(0x30 + i * 11));
    sfxtest::PutLe(bytes, SECURITY_DIRECTORY, (uint32_t)table, 4);
    sfxtest::PutLe(bytes, SECURITY_DIRECTORY + 4, tableSize, 4);
    sfxtest::WriteFile(file, bytes);
    return table;
  }

  void Flip(const std::string &file, size_t at, uint8_t mask = 0x01) {
    sfxtest::Bytes bytes = sfxtest::ReadFile(file);
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= mask;
    sfxtest::WriteFile(file, bytes);
  }

  sfxtest::TempDir dir;
  size_t stubSize = 0;
};

TEST_F(ArchiveCheck, SoundArchivePassesBehindDialog103) {
  std::string file = Make("--crc");
  DWORD stored = StoredCrc(file);
  ASSERT_NE(stored, 0u);
  EXPECT_EQ(Check(file, stored), stored);
  EXPECT_TRUE(Boxes().empty()) << DesktopTranscript();

  // The dialog comes and goes around the reading; the bar counts 100 KiB units of the payload.
  size_t covered = sfxtest::ReadFile(file).size() - stubSize - SETTINGS_BLOCK_SIZE;
  ASSERT_GT(covered, 2u * 102400);
  std::vector<DesktopCall> calls = DesktopCalls();
  ASSERT_GE(calls.size(), 3u) << DesktopTranscript();
  EXPECT_EQ(calls.front().caption, L"CreateDialogParamA");
  EXPECT_EQ(calls.front().text, L"103");
  EXPECT_EQ(calls.back().caption, L"DestroyWindow");
  EXPECT_EQ(calls[1].message, (UINT)PBM_SETRANGE32);
  EXPECT_EQ(calls[1].lParam, (LPARAM)(covered / 102400));
  std::vector<WPARAM> positions;
  for (const DesktopCall &c : calls)
    if (c.kind == DesktopKind::SendMessage && c.message == PBM_SETPOS)
      positions.push_back(c.wParam);
  // One position per 2048-byte block, rising to the end.
  EXPECT_EQ(positions.size(), (covered + 2047) / 2048);
  EXPECT_EQ(positions.back(), covered / 102400);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));

  // Under 100 KiB the bar's range is 0.
  std::string small = Make("--crc", "small.zip", "small.exe");
  EXPECT_EQ(Check(small, StoredCrc(small)), StoredCrc(small));
  ASSERT_GE(DesktopCalls().size(), 2u);
  EXPECT_EQ(DesktopCalls()[1].message, (UINT)PBM_SETRANGE32);
  EXPECT_EQ(DesktopCalls()[1].lParam, 0);
}

TEST_F(ArchiveCheck, EveryPayloadByteIsCoveredAndNothingInFrontOfIt) {
  std::string original = Make("--crc --question 'Install it?'");
  DWORD stored = StoredCrc(original);
  size_t size = sfxtest::ReadFile(original).size();
  size_t payload = stubSize + SETTINGS_BLOCK_SIZE;
  struct Case {
    const char *what;
    size_t at;
    bool passes;
  } cases[] = {
      {"first payload byte (local header signature)", payload, false},
      {"a byte of stored data", payload + 5000, false},
      {"a byte of the central directory", size - 200, false},
      {"last byte of the file (end record)", size - 1, false},
      {"first byte of the stub", 0, true},
      {"a byte of a section", 0x300, true},
      {"the settings block's question text", stubSize + SETTINGS_QUESTION_TEXT_OFFSET, true},
      {"last byte of the settings block", payload - 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir.file("flipped.exe");
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    Flip(file, c.at);
    DWORD result = Check(file, stored);
    if (c.passes) {
      EXPECT_EQ(result, stored);
      EXPECT_TRUE(Boxes().empty()) << DesktopTranscript();
    } else {
      EXPECT_EQ(result, 0u);
      ExpectMismatchMessage(L"CRC check error!");
    }
  }
}

TEST_F(ArchiveCheck, JapaneseMessageNamesTheProgram) {
  std::string file = Make("--crc");
  DWORD stored = StoredCrc(file);
  Flip(file, sfxtest::ReadFile(file).size() - 30);
  HostSetUiLanguage(1041);
  EXPECT_EQ(Check(file, stored), 0u);
  HostSetUiLanguage(1033);
  std::wstring path = sfxtest::PlatformPath(file);
  ExpectMismatchMessage(
      L"CRC チェックエラー\n\n'" + path +
      L"'\nはファイルが改竄されたか、ファイルが破損しています。\n配布ファイルの場合にはファイルの入"
      L"手元から再入手してください。");
}

TEST_F(ArchiveCheck, OwnFileThatCannotBeOpenedFails) {
  // The system error's Retry/Cancel box is answered Cancel: no check, result 0, no mismatch message.
  EXPECT_EQ(Check(dir.file("gone.exe"), 0x12345678u), 0u);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].style, (UINT)(MB_ICONERROR | MB_RETRYCANCEL));
  for (const DesktopCall &c : DesktopCalls())
    EXPECT_NE(c.caption, L"CreateDialogParamA");
}

TEST_F(ArchiveCheck, SignedFileLeavesTheCertificateTableOut) {
  // Payloads of every length modulo 8, so that the padding in front of the table takes 0 to 7 bytes; the
  // end record of an archive without a comment ends with two zero bytes, which must not count as padding.
  for (int extra = 0; extra < 8; ++extra) {
    SCOPED_TRACE(extra);
    std::string text(extra + 1, 'x');
    sfxtest::WriteFile(dir.file("content/readme.txt"), text);
    fs::remove(dir.file("small.zip"));
    ASSERT_EQ(sfxtest::Run("cd '" + dir.file("content") + "' && zip -q ../small.zip readme.txt"), 0);
    std::string file = Make("--crc", "small.zip", "signed.exe");
    DWORD stored = StoredCrc(file);
    size_t unsignedSize = sfxtest::ReadFile(file).size();
    size_t table = Sign(file);
    EXPECT_EQ(Check(file, stored), stored);
    EXPECT_TRUE(Boxes().empty()) << DesktopTranscript();
    // The bar's range covers the payload up to the table.
    EXPECT_EQ(DesktopCalls()[1].lParam, (LPARAM)((table - stubSize - SETTINGS_BLOCK_SIZE) / 102400));

    // The builder reports the same check for the signed file.
    std::string info = dir.file("info.txt");
    ASSERT_EQ(
        sfxtest::Run("'" + sfxtest::BinaryDir() + "/tools/mksfx' --info '" + file + "' > '" + info + "'"), 0);
    sfxtest::Bytes printed = sfxtest::ReadFile(info);
    EXPECT_NE(std::string(printed.begin(), printed.end()).find("(matches the archive)"), std::string::npos);

    // A changed payload byte still fails, and so does a padding byte that is not zero.
    Flip(file, unsignedSize - 10);
    EXPECT_EQ(Check(file, stored), 0u);
    ExpectMismatchMessage(L"CRC check error!");
    Flip(file, unsignedSize - 10);
    if (table > unsignedSize) {
      Flip(file, table - 1);
      EXPECT_EQ(Check(file, stored), 0u);
      Flip(file, table - 1);
    }
    // A certificate byte changes nothing the check covers.
    Flip(file, table + 100);
    EXPECT_EQ(Check(file, stored), stored);
  }
}

TEST_F(ArchiveCheck, TableThatDoesNotEndTheFileIsCovered) {
  std::string original = Make("--crc");
  DWORD stored = StoredCrc(original);
  struct Case {
    const char *what;
    int appendBehind;     // bytes added behind the table
    int sizeChange;       // change to the directory's size field
    uint32_t directories; // number of data directories in the optional header
  } cases[] = {
      {"bytes appended behind the table", 16, 0, 16},
      {"directory size one short", 0, -1, 16},
      {"directory size one long", 0, 1, 16},
      {"only four data directories: no security directory", 0, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir.file("case.exe");
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    Sign(file);
    sfxtest::Bytes bytes = sfxtest::ReadFile(file);
    bytes.insert(bytes.end(), c.appendBehind, 0x55);
    uint32_t size = (uint32_t)bytes[SECURITY_DIRECTORY + 4] | (uint32_t)bytes[SECURITY_DIRECTORY + 5] << 8;
    sfxtest::PutLe(bytes, SECURITY_DIRECTORY + 4, size + c.sizeChange, 4);
    sfxtest::PutLe(bytes, PE_OFFSET + 24 + 92, c.directories, 4);
    sfxtest::WriteFile(file, bytes);
    EXPECT_EQ(Check(file, stored), 0u);
    ExpectMismatchMessage(L"CRC check error!");
  }
}

class ArchiveCheckDriver : public ArchiveCheck {
protected:
  UINT Start(const std::string &program) {
    std::wstring own = sfxtest::PlatformPath(program);
    HostSetModulePath(own);
    HostSetCommandLine(L"\"" + own + L"\"");
    return RunProgram();
  }
};

TEST_F(ArchiveCheckDriver, MismatchStopsARunWithASetupCommandOnly) {
  std::string dest = dir.file("out");
  std::string common = "--crc --no-dialog --overwrite --no-open --question 'Go on?' --dest '" +
                       sfxtest::Narrow(sfxtest::PlatformPath(dest)) + "'";
  struct Case {
    const char *what;
    std::string options;
    UINT exitCode;
    bool extracted;
  } cases[] = {
      {"with a setup command: the run stops", common + " --run 'missing.exe'", 0xFFFFFFFFu, false},
      {"without one: extraction goes on", common, 0u, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    std::string file = Make(c.options);
    Flip(file, sfxtest::ReadFile(file).size() - 1);
    DesktopReset();
    DesktopQueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(Start(file), c.exitCode) << DesktopTranscript();
    // The question comes first, then the check's message.
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u) << DesktopTranscript();
    EXPECT_EQ(boxes[0].text, L"Go on?");
    EXPECT_EQ(boxes[1].caption, L"Warning");
    EXPECT_EQ(boxes[1].text, L"CRC check error!");
    EXPECT_EQ(sfxtest::FileExists(dest + "/docs/big.bin"), c.extracted);
    for (const DesktopCall &call : DesktopCalls())
      EXPECT_NE(call.caption, L"ShellExecuteExW") << "no setup started";
  }

  // Sound, the same run goes through without a message.
  fs::remove_all(dest);
  std::string file = Make(common);
  DesktopReset();
  DesktopQueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(Start(file), 0u);
  EXPECT_EQ(Boxes().size(), 1u) << DesktopTranscript();
  EXPECT_TRUE(sfxtest::FileExists(dest + "/docs/big.bin"));
}

} // namespace
