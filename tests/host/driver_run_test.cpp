// Whole runs of the start-up and the driver on Linux: self-extracting files made by mksfx (on a small
// PE image) and plain archives named on the command line, with the scripted desktop answering. Each row
// of the driver's outcomes is reached with its message and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "pe_image.h"
#include "platform/host/desktop.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class DriverRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sfxtest::HaveTool("zip"))
      GTEST_SKIP() << "Info-ZIP zip is not installed";
    DesktopReset();
    HostSetPlatformId(VER_PLATFORM_WIN32_NT);
    HostSetUiLanguage(1033);
    sfxtest::PeImageSpec layout;
    layout.sections = sfxtest::TypicalSections();
    sfxtest::WriteFile(dir.file("stub.exe"), sfxtest::MakePeImage(layout));
    fs::create_directories(dir.file("content/docs"));
    sfxtest::WriteFile(dir.file("content/readme.txt"), std::string("read me\n"));
    sfxtest::WriteFile(dir.file("content/docs/big.bin"), std::string(300000, 'b'));
    ASSERT_EQ(sfxtest::Run("cd '" + dir.file("content") + "' && zip -q -0 -r ../payload.zip ."), 0);
  }

  // Makes dir/<folder>/setup.exe with mksfx and the given options.
  std::string Make(const std::string &options, const std::string &folder = "") {
    std::string out = dir.file(folder.empty() ? "setup.exe" : folder + "/setup.exe");
    fs::create_directories(fs::path(out).parent_path());
    std::string mksfx = sfxtest::BinaryDir() + "/tools/mksfx";
    std::string command = "'" + mksfx + "' --stub '" + dir.file("stub.exe") + "' " + options + " -o '" + out +
                          "' '" + dir.file("payload.zip") + "'";
    EXPECT_EQ(sfxtest::Run(command), 0) << command;
    return out;
  }

  UINT Start(const std::string &program, const std::wstring &arguments = L"") {
    std::wstring own = sfxtest::PlatformPath(program);
    HostSetModulePath(own);
    HostSetCommandLine(L"\"" + own + L"\"" + (arguments.empty() ? L"" : L" " + arguments));
    return RunProgram();
  }

  std::vector<DesktopCall> Calls(DesktopKind kind) {
    std::vector<DesktopCall> out;
    for (const DesktopCall &c : DesktopCalls())
      if (c.kind == kind)
        out.push_back(c);
    return out;
  }

  std::string Dest(const std::string &name) { return dir.file(name); }

  // The run's log, one event a line, each without the time in front ("2024-05-01 12:00:00 ").
  std::vector<std::string> LogLines(const std::string &path) {
    std::vector<std::string> lines;
    if (!sfxtest::FileExists(path))
      return lines;
    sfxtest::Bytes bytes = sfxtest::ReadFile(path);
    std::string text(bytes.begin(), bytes.end()), line;
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      if (end == std::string::npos)
        end = text.size();
      line = text.substr(at, end - at);
      EXPECT_GT(line.size(), 20u) << line;
      EXPECT_EQ(line[4], '-') << line;
      EXPECT_EQ(line[13], ':') << line;
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
  }

  // The lines that begin so.
  static std::vector<std::string> Starting(const std::vector<std::string> &lines, const std::string &start) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.compare(0, start.size(), start) == 0)
        out.push_back(l);
    return out;
  }

  // Nothing a person would see: no message box, no dialog, no started program, nothing sent to a window.
  void ExpectNoWindow() {
    for (const DesktopCall &c : DesktopCalls()) {
      EXPECT_NE(c.kind, DesktopKind::MessageBox) << DesktopTranscript();
      EXPECT_NE(c.kind, DesktopKind::Dialog) << DesktopTranscript();
      EXPECT_EQ(c.window, nullptr) << DesktopTranscript();
    }
  }
  std::string Quoted(const std::string &linuxPath) {
    return "'" + HostNarrow(sfxtest::PlatformPath(linuxPath)) + "'";
  }

  sfxtest::TempDir dir;
};

TEST_F(DriverRun, NormalRunExtractsAndOpensTheFolder) {
  std::string out = Make("--dest " + Quoted(Dest("out")) + " --no-dialog --overwrite");
  EXPECT_EQ(Start(out), 0u) << DesktopTranscript();
  EXPECT_EQ(sfxtest::ReadFile(Dest("out/readme.txt")).size(), 8u);
  EXPECT_EQ(sfxtest::ReadFile(Dest("out/docs/big.bin")).size(), 300000u);
  auto opened = Calls(DesktopKind::Dialog);
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().caption, L"ShellExecuteW");
  EXPECT_EQ(opened.back().text, L"open explorer " + sfxtest::PlatformPath(Dest("out")) + L"\\");
  EXPECT_TRUE(Calls(DesktopKind::MessageBox).empty()) << DesktopTranscript();
  // The progress bar followed the stored data.
  EXPECT_GT(DesktopProgressCount(), 0);
}

TEST_F(DriverRun, OutcomesWithTheirMessagesAndExitCodes) {
  struct Case {
    const char *what;
    std::string options;
    std::vector<int> answers;
    UINT exitCode;
    std::wstring caption;   // of the last message box, empty for none
    std::wstring textStart; // its text begins so
    UINT style;
    bool extracted;
  } cases[] = {
      {"question answered No",
       "--question 'Install?' --question-caption 'Setup question' --no-dialog --overwrite",
       {IDNO},
       0xFFFFFFFFu,
       L"Setup question",
       L"Install?",
       MB_ICONQUESTION | MB_YESNO,
       false},
      {"question answered Yes",
       "--question 'Install?' --question-caption 'Q' --no-dialog --overwrite",
       {IDYES},
       0u,
       L"Q",
       L"Install?",
       MB_ICONQUESTION | MB_YESNO,
       true},
      {"folder creation declined",
       "--no-dialog",
       {IDCANCEL},
       0u,
       L"VAZ-IDA",
       L"The Folder '",
       MB_ICONQUESTION | MB_OKCANCEL,
       false},
      {"folder creation accepted",
       "--no-dialog",
       {IDOK},
       0u,
       L"VAZ-IDA",
       L"The Folder '",
       MB_ICONQUESTION | MB_OKCANCEL,
       true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DesktopReset();
    for (int a : c.answers)
      DesktopQueueMessageBoxAnswer(a);
    std::string dest = Dest("case" + std::to_string(n++));
    std::string out = Make("--dest " + Quoted(dest) + " " + c.options, "p" + std::to_string(n));
    EXPECT_EQ(Start(out), c.exitCode) << DesktopTranscript();
    auto boxes = Calls(DesktopKind::MessageBox);
    ASSERT_FALSE(boxes.empty()) << DesktopTranscript();
    EXPECT_EQ(boxes.back().caption, c.caption);
    EXPECT_EQ(boxes.back().text.substr(0, c.textStart.size()), c.textStart);
    EXPECT_EQ(boxes.back().style, c.style);
    EXPECT_EQ(sfxtest::FileExists(dest + "/readme.txt"), c.extracted);
  }
}

TEST_F(DriverRun, CreateFolderQuestionNamesTheFolder) {
  std::string dest = Dest("made");
  DesktopQueueMessageBoxAnswer(IDOK);
  EXPECT_EQ(Start(Make("--dest " + Quoted(dest) + " --no-dialog")), 0u);
  auto boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"The Folder '" + sfxtest::PlatformPath(dest) +
                               L"\\' does not exist.\nDo you want to create it?");
}

TEST_F(DriverRun, FolderThatCannotBeCreated) {
  // Nothing could be extracted: the run fails.
  sfxtest::WriteFile(Dest("afile"), std::string("x"));
  EXPECT_EQ(Start(Make("--dest " + Quoted(Dest("afile/sub")) + " --no-dialog --overwrite")), 0xFFFFFFFFu);
  auto boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].text, L"Cannot create a folder.\nThis archive forbids writing.");
  EXPECT_EQ(boxes[0].style, (UINT)MB_ICONERROR);
}

// An entry lost on the way (here a damaged one between two sound ones) lets the walk go on and the folder
// open, but the run ends with -1; answering No to the replace question leaves entries out and still ends
// with 0.
TEST_F(DriverRun, LostEntriesFailTheRunThatLeftOutOnesDoNot) {
  fs::create_directories(dir.file("three"));
  sfxtest::WriteFile(dir.file("three/a.txt"), std::string("first sound entry\n"));
  sfxtest::WriteFile(dir.file("three/b.txt"), std::string("the damaged entry\n"));
  sfxtest::WriteFile(dir.file("three/c.txt"), std::string("second sound entry\n"));
  fs::remove(dir.file("payload.zip"));
  ASSERT_EQ(sfxtest::Run("cd '" + dir.file("three") + "' && zip -q -0 ../payload.zip a.txt b.txt c.txt"), 0);
  sfxtest::Bytes zip = sfxtest::ReadFile(dir.file("payload.zip"));
  std::string text(zip.begin(), zip.end());
  size_t damaged = text.find("the damaged entry");
  ASSERT_NE(damaged, std::string::npos);
  zip[damaged] ^= 0x20;
  sfxtest::WriteFile(dir.file("payload.zip"), zip);
  std::string out = Make("--dest " + Quoted(Dest("lost")) + " --no-dialog --overwrite", "lost");

  EXPECT_EQ(Start(out), 0xFFFFFFFFu) << DesktopTranscript();
  auto boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].text, L"CRC Error!");
  EXPECT_EQ(sfxtest::ReadFile(Dest("lost/a.txt")).size(), 18u);
  EXPECT_FALSE(sfxtest::FileExists(Dest("lost/b.txt")));
  EXPECT_EQ(sfxtest::ReadFile(Dest("lost/c.txt")).size(), 19u);
  auto opened = Calls(DesktopKind::Dialog);
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().caption, L"ShellExecuteW");

  // Over files that are there, answered No three times (the damaged entry among them): nothing lost.
  DesktopReset();
  fs::create_directories(Dest("sound"));
  sfxtest::WriteFile(Dest("sound/a.txt"), std::string("kept"));
  sfxtest::WriteFile(Dest("sound/b.txt"), std::string("kept"));
  sfxtest::WriteFile(Dest("sound/c.txt"), std::string("kept"));
  std::string asking = Make("--dest " + Quoted(Dest("sound")) + " --no-dialog", "asking");
  DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{IDNO, ""});
  DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{IDNO, ""});
  DesktopQueueDialogAnswer(L"AskOverwrite", DesktopAnswer{IDNO, ""});
  EXPECT_EQ(Start(asking), 0u) << DesktopTranscript();
  EXPECT_EQ(sfxtest::ReadFile(Dest("sound/b.txt")).size(), 4u);
  EXPECT_TRUE(Calls(DesktopKind::MessageBox).empty()) << DesktopTranscript();
}

TEST_F(DriverRun, NoEndRecordAndNothingAppended) {
  sfxtest::Bytes junk = sfxtest::ReadFile(Make("--no-dialog"));
  junk.resize(junk.size() - 22); // the end record goes
  std::string broken = dir.file("broken.exe");
  sfxtest::WriteFile(broken, junk);
  EXPECT_EQ(Start(broken), 0xFFFFFFFFu);
  auto boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].text, L"not supported archive format.");
  EXPECT_EQ(boxes[0].style, (UINT)MB_ICONERROR);
}

TEST_F(DriverRun, RejectedDestinationWithoutDialogStopsInsteadOfLooping) {
  // The archive's own folder holds a ';', so the fallback is rejected too.
  std::string out = Make("--dest 'x?y' --no-dialog --overwrite", "a;b");
  EXPECT_EQ(Start(out), 0xFFFFFFFFu);
  auto boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].text, L"Invalid path!");
  EXPECT_EQ(boxes[0].caption, L"VAZ-IDA");
  EXPECT_EQ(boxes[0].style, (UINT)MB_ICONERROR);

  // With the destination dialog confirmed as it stands, the same rejected folder comes back: the run stops
  // too.
  DesktopReset();
  out = Make("--dest 'x?y' --overwrite", "c;d");
  EXPECT_EQ(Start(out), 0xFFFFFFFFu);
  boxes = Calls(DesktopKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(boxes[0].text, L"Invalid path!");

  // A rejected destination whose archive folder is fine falls back to that folder.
  DesktopReset();
  out = Make("--dest 'x?y' --no-dialog --overwrite", "fine");
  EXPECT_EQ(Start(out), 0u) << DesktopTranscript();
  EXPECT_TRUE(sfxtest::FileExists(dir.file("fine/readme.txt")));
}

// The destination dialog's passes: what it is shown, and what OK on a typed text, a rejected text and
// Cancel lead to.
TEST_F(DriverRun, DestinationDialogPasses) {
  const std::wstring DIALOG = L"RunDestinationDialog";
  auto dialogTexts = [&] {
    std::vector<std::wstring> texts;
    for (const DesktopCall &c : Calls(DesktopKind::Dialog))
      if (c.caption == DIALOG)
        texts.push_back(c.text);
    return texts;
  };
  std::string stored = Dest("stored");
  std::string out = Make("--dest " + Quoted(stored) + " --overwrite --no-open", "pkg");
  std::wstring archiveFolder = sfxtest::PlatformPath(dir.file("pkg")) + L"\\";

  // Confirmed as shown: the stored destination.
  EXPECT_EQ(Start(out), 0u) << DesktopTranscript();
  EXPECT_EQ(dialogTexts(), std::vector<std::wstring>{sfxtest::PlatformPath(stored)});
  EXPECT_TRUE(sfxtest::FileExists(stored + "/readme.txt"));

  // Another destination typed before OK.
  DesktopReset();
  std::string typed = Dest("typed");
  DesktopQueueDialogAnswer(DIALOG, {IDOK, HostNarrow(sfxtest::PlatformPath(typed))});
  EXPECT_EQ(Start(out), 0u) << DesktopTranscript();
  EXPECT_TRUE(sfxtest::FileExists(typed + "/docs/big.bin"));

  // A text the resolution rejects brings the dialog back with the archive's folder; a plain name typed
  // then lands in that folder.
  DesktopReset();
  DesktopQueueDialogAnswer(DIALOG, {IDOK, "out?x"});
  DesktopQueueDialogAnswer(DIALOG, {IDOK, "again"});
  EXPECT_EQ(Start(out), 0u) << DesktopTranscript();
  EXPECT_EQ(dialogTexts(), (std::vector<std::wstring>{sfxtest::PlatformPath(stored), archiveFolder}));
  EXPECT_TRUE(sfxtest::FileExists(dir.file("pkg/again/readme.txt")));

  // Cancel, also in a later pass: the run fails, neither the stored nor the typed folder is created, no
  // message is shown.
  std::string never = Dest("never");
  out = Make("--dest " + Quoted(never) + " --overwrite --no-open", "cancelled");
  for (int pass : {1, 2}) {
    SCOPED_TRACE(pass);
    DesktopReset();
    std::string untouched = Dest("untouched" + std::to_string(pass));
    if (pass == 2)
      DesktopQueueDialogAnswer(DIALOG, {IDOK, "no|pipe"});
    DesktopQueueDialogAnswer(DIALOG, {IDCANCEL, HostNarrow(sfxtest::PlatformPath(untouched))});
    EXPECT_EQ(Start(out), 0xFFFFFFFFu) << DesktopTranscript();
    EXPECT_EQ(dialogTexts().size(), (size_t)pass);
    EXPECT_FALSE(sfxtest::FileExists(never));
    EXPECT_FALSE(sfxtest::FileExists(untouched));
    EXPECT_TRUE(Calls(DesktopKind::MessageBox).empty()) << DesktopTranscript();
  }
}

TEST_F(DriverRun, CancelDuringALargeEntryRemovesThePartialFile) {
  std::string dest = Dest("cancelled");
  std::string out = Make("--dest " + Quoted(dest) + " --no-dialog --overwrite");
  int progress = 0;
  DesktopSetHook([&](const DesktopCall &call, LRESULT *) {
    if (call.kind == DesktopKind::SendMessage && call.message == PROGRESS_MESSAGE && ++progress == 2) {
      g_cancelState = 100; // the Cancel button
    }
    return false;
  });
  EXPECT_EQ(Start(out), 0xFFFFFFFFu) << DesktopTranscript();
  EXPECT_FALSE(sfxtest::FileExists(dest + "/docs/big.bin"));
  EXPECT_TRUE(Calls(DesktopKind::Dialog).empty()) << "no folder opened after a cancel";
  DesktopSetHook(nullptr);
}

TEST_F(DriverRun, NamedArchiveWithOptionsAndDestination) {
  std::string dest = Dest("named");
  std::wstring arguments = L"/h /o /n \"" + sfxtest::PlatformPath(dir.file("payload.zip")) + L"\" \"" +
                           sfxtest::PlatformPath(dest) + L"\"";
  EXPECT_EQ(Start(dir.file("stub.exe"), arguments), 0u) << DesktopTranscript();
  EXPECT_TRUE(sfxtest::FileExists(dest + "/docs/big.bin"));
  EXPECT_TRUE(Calls(DesktopKind::Dialog).empty()) << "/n: no folder opened";
  EXPECT_TRUE(Calls(DesktopKind::MessageBox).empty()) << DesktopTranscript();
}

TEST_F(DriverRun, BareArchiveNameExtractsIntoTheCurrentFolder) {
  // sfx.exe /h a.zip from a prompt: the archive's folder is the current one, not an empty path that the
  // folder question would name as '' and that could never be created.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  UINT code = Start(dir.file("stub.exe"), L"/h /n payload.zip");
  fs::current_path(previous);
  EXPECT_EQ(code, 0u) << DesktopTranscript();
  EXPECT_EQ(sfxtest::ReadFile(dir.file("readme.txt")).size(), 8u);
  EXPECT_TRUE(sfxtest::FileExists(dir.file("docs/big.bin")));
  EXPECT_TRUE(Calls(DesktopKind::MessageBox).empty()) << DesktopTranscript();
}

// ---- unattended runs: the switches, applied after the settings block ----

// A package that asks everything it can (the question, the archive check, the destination dialog, the
// folder question, the replace question), run with /q: nothing is asked or shown, the stored question
// counts as Yes, the stored destination is taken and created, the existing file is replaced, and the log
// tells each step.
TEST_F(DriverRun, QuietRunAsksNothingAndShowsNothing) {
  std::string dest = Dest("quiet");
  std::string out =
      Make("--dest " + Quoted(dest) + " --question 'Install?' --question-caption 'Setup' --crc");
  fs::create_directories(dest);
  sfxtest::WriteFile(dest + "/readme.txt", std::string("an older readme"));
  std::string log = dir.file("run.log");
  EXPECT_EQ(Start(out, L"/q /l:\"" + sfxtest::PlatformPath(log) + L"\""), 0u) << DesktopTranscript();
  ExpectNoWindow();
  EXPECT_EQ(sfxtest::ReadFile(dest + "/readme.txt").size(), 8u) << "replaced without the question";
  EXPECT_EQ(sfxtest::ReadFile(dest + "/docs/big.bin").size(), 300000u);

  std::vector<std::string> lines = LogLines(log);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "start \"" + HostNarrow(sfxtest::PlatformPath(out)) + "\" /q /l:\"" +
                               HostNarrow(sfxtest::PlatformPath(log)) + "\"");
  ASSERT_EQ(Starting(lines, "settings ").size(), 1u);
  EXPECT_NE(Starting(lines, "settings ")[0].find(" quiet yes extract-only no overwrite yes dialog no "
                                                 "open-folder no "),
            std::string::npos)
      << Starting(lines, "settings ")[0];
  EXPECT_EQ(Starting(lines, "message "),
            std::vector<std::string>{"message \"Setup\" \"Install?\" -> Yes (not shown: quiet run)"});
  EXPECT_EQ(Starting(lines, "destination "),
            std::vector<std::string>{"destination \"" + HostNarrow(sfxtest::PlatformPath(dest)) + "\\\""});
  std::vector<std::string> extracted = Starting(lines, "extracted ");
  std::sort(extracted.begin(), extracted.end());
  EXPECT_EQ(extracted, (std::vector<std::string>{"extracted \"docs\\\"", "extracted \"docs\\big.bin\"",
                                                 "extracted \"readme.txt\""}));
  EXPECT_EQ(lines.back(), "end exit 0");
}

TEST_F(DriverRun, TargetSwitchReplacesTheStoredDestination) {
  std::string stored = Dest("stored");
  std::string out = Make("--dest " + Quoted(stored) + " --no-open", "pkg");
  struct Case {
    const char *what;
    std::wstring arguments;
    std::string landed; // where the files must be
  } cases[] = {
      {"quiet, a full path", L"/q /t:\"" + sfxtest::PlatformPath(Dest("full path")) + L"\"",
       Dest("full path")},
      {"quiet, a plain name in the package's folder", L"/t:sub /q", dir.file("pkg/sub")},
      // Keywords as in a stored destination.
      {"quiet, a keyword", L"/q /t:%temp%\\App", dir.file("tmp/App")},
  };
  fs::create_directories(dir.file("tmp"));
  setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DesktopReset();
    EXPECT_EQ(Start(out, c.arguments), 0u) << DesktopTranscript();
    ExpectNoWindow();
    EXPECT_EQ(sfxtest::ReadFile(c.landed + "/docs/big.bin").size(), 300000u);
    EXPECT_FALSE(fs::exists(stored));
  }
  unsetenv("TMPDIR");
  // Without /q the destination dialog shows the target, and the folder question names it.
  DesktopReset();
  std::string shown = Dest("shown");
  DesktopQueueMessageBoxAnswer(IDOK);
  EXPECT_EQ(Start(out, L"/t:" + sfxtest::PlatformPath(shown)), 0u) << DesktopTranscript();
  auto dialogs = Calls(DesktopKind::Dialog);
  ASSERT_EQ(dialogs.size(), 1u) << DesktopTranscript();
  EXPECT_EQ(dialogs[0].caption, L"RunDestinationDialog");
  EXPECT_EQ(dialogs[0].text, sfxtest::PlatformPath(shown));
  EXPECT_TRUE(fs::exists(shown + "/readme.txt"));
  EXPECT_FALSE(fs::exists(stored));
}

// What a quiet run cannot do goes to the log instead of a box, and the exit code tells.
TEST_F(DriverRun, QuietFailuresAreLoggedNotShown) {
  sfxtest::Bytes broken = sfxtest::ReadFile(Make("--no-dialog", "broken"));
  broken.resize(broken.size() - 22); // the end record goes
  sfxtest::WriteFile(dir.file("broken/setup.exe"), broken);
  sfxtest::Bytes tampered = sfxtest::ReadFile(Make("--crc --run setup.exe --dest " + Quoted(Dest("t")), "t"));
  tampered[tampered.size() / 2] ^= 1;
  sfxtest::WriteFile(dir.file("t/setup.exe"), tampered);
  sfxtest::WriteFile(Dest("afile"), std::string("x"));
  struct Case {
    const char *what;
    std::string package;
    std::string message; // the message that was not shown
    UINT exitCode;
  } cases[] = {
      {"no end record", dir.file("broken/setup.exe"),
       "message \"VAZ-IDA\" \"not supported archive format.\" -> OK (not shown: quiet run)", 0xFFFFFFFFu},
      {"archive check mismatch before a setup", dir.file("t/setup.exe"),
       "message \"Warning\" \"CRC check error!\"", 0xFFFFFFFFu},
      {"a file where the destination folder must go", Make("--dest " + Quoted(Dest("afile/sub")), "f"),
       "message \"VAZ-IDA\" \"Cannot create a folder. This archive forbids writing.\" -> OK (not shown",
       0xFFFFFFFFu},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DesktopReset();
    std::string log = dir.file("failure" + std::to_string(n++) + ".log");
    UINT code = Start(c.package, L"/q /l:" + sfxtest::PlatformPath(log));
    EXPECT_EQ(code, c.exitCode);
    ExpectNoWindow();
    std::vector<std::string> lines = LogLines(log);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(Starting(lines, "message ").size(), 1u) << lines.size();
    EXPECT_EQ(Starting(lines, "message ")[0].substr(0, c.message.size()), c.message);
    EXPECT_EQ(lines.back(), "end exit " + std::to_string((int)code));
    EXPECT_TRUE(Starting(lines, "extracted ").empty());
  }
}

// The log of a run with a person at the screen: every message with the answer given, and each entry's
// fate with its reason.
TEST_F(DriverRun, LogOfAnAttendedRun) {
  std::string dest = Dest("attended");
  std::string out =
      Make("--dest " + Quoted(dest) + " --question 'Go on?' --question-caption 'Q' --no-dialog");
  fs::create_directories(dest);
  sfxtest::WriteFile(dest + "/readme.txt", std::string("kept"));
  std::string log = dir.file("attended.log");
  sfxtest::WriteFile(log, std::string("an earlier line\r\n"));
  DesktopQueueMessageBoxAnswer(IDYES);
  DesktopQueueDialogAnswer(L"AskOverwrite", {IDNO, ""});
  EXPECT_EQ(Start(out, L"/l:" + sfxtest::PlatformPath(log)), 0u) << DesktopTranscript();
  EXPECT_EQ(Calls(DesktopKind::MessageBox).size(), 1u) << "the question was shown";
  EXPECT_EQ(sfxtest::ReadFile(dest + "/readme.txt").size(), 4u);

  sfxtest::Bytes bytes = sfxtest::ReadFile(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 17), "an earlier line\r\n") << "appended";
  sfxtest::WriteFile(log, sfxtest::Bytes(bytes.begin() + 17, bytes.end()));
  std::vector<std::string> lines = LogLines(log);
  EXPECT_EQ(Starting(lines, "message "), std::vector<std::string>{"message \"Q\" \"Go on?\" -> Yes"});
  EXPECT_EQ(Starting(lines, "skipped "),
            std::vector<std::string>{"skipped \"readme.txt\": the existing file was kept"});
  EXPECT_EQ(Starting(lines, "extracted \"docs\\big.bin\"").size(), 1u);
  EXPECT_EQ(Starting(lines, "opened "),
            std::vector<std::string>{"opened \"" + HostNarrow(sfxtest::PlatformPath(dest)) + "\\\""});
  EXPECT_EQ(lines.back(), "end exit 0");

  // The question answered No ends the run there.
  DesktopReset();
  std::string second = dir.file("second.log");
  DesktopQueueMessageBoxAnswer(IDNO);
  EXPECT_EQ(Start(out, L"/l:" + sfxtest::PlatformPath(second)), 0xFFFFFFFFu);
  lines = LogLines(second);
  EXPECT_EQ(Starting(lines, "message "), std::vector<std::string>{"message \"Q\" \"Go on?\" -> No"});
  EXPECT_EQ(lines.back(), "end exit -1");
}

TEST_F(DriverRun, QuietRunOfAnEncryptedEntryCannotAskForItsPassword) {
  if (!sfxtest::HaveTool("zip"))
    GTEST_SKIP();
  ASSERT_EQ(sfxtest::Run("cd '" + dir.file("content") + "' && zip -q -P secret ../locked.zip readme.txt"), 0);
  std::string dest = Dest("locked");
  std::string out = dir.file("locked.exe");
  std::string command = "'" + sfxtest::BinaryDir() + "/tools/mksfx' --stub '" + dir.file("stub.exe") +
                        "' --dest " + Quoted(dest) + " -o '" + out + "' '" + dir.file("locked.zip") + "'";
  ASSERT_EQ(sfxtest::Run(command), 0);
  std::string log = dir.file("locked.log");
  EXPECT_EQ(Start(out, L"/q /l:" + sfxtest::PlatformPath(log)), 0xFFFFFFFFu) << "the entry was lost";
  ExpectNoWindow();
  EXPECT_FALSE(fs::exists(dest + "/readme.txt"));
  EXPECT_EQ(Starting(LogLines(log), "failed "),
            std::vector<std::string>{
                "failed \"readme.txt\": encrypted, and a quiet run cannot ask for the password"});
}

TEST_F(DriverRun, HelpShowsTheSwitches) {
  std::string out = Make("--dest " + Quoted(Dest("never")) + " --no-dialog --overwrite");
  for (int language : {1033, 1041}) {
    SCOPED_TRACE(language);
    DesktopReset();
    HostSetUiLanguage(language);
    WCHAR help[1024];
    ASSERT_GT(LoadStringW(nullptr, IDS_SWITCHES_HELP, help, 1024), 100);
    EXPECT_EQ(Start(out, L"/?"), 0u);
    auto boxes = Calls(DesktopKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u) << DesktopTranscript();
    EXPECT_EQ(boxes[0].text, help);
    EXPECT_EQ(boxes[0].caption, L"VAZ-IDA");
    EXPECT_EQ(boxes[0].style, (UINT)MB_ICONINFORMATION);
    for (const wchar_t *sw : {L"/q", L"/t:", L"/x", L"/l:", L"/?", L"3010"})
      EXPECT_NE(std::wstring(help).find(sw), std::wstring::npos) << sfxtest::Narrow(sw);
    EXPECT_FALSE(fs::exists(Dest("never")));
  }
  HostSetUiLanguage(1033);
  // Quiet: the help goes to the log.
  DesktopReset();
  std::string log = dir.file("help.log");
  EXPECT_EQ(Start(out, L"/q /? /l:" + sfxtest::PlatformPath(log)), 0u);
  ExpectNoWindow();
  std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(Starting(lines, "message \"VAZ-IDA\" \"Switches: /q  quiet").size(), 1u);
  EXPECT_EQ(lines.back(), "end exit 0");
}

} // namespace
