// The actions after extraction on Linux: setup commands that are real processes (shell scripts that
// record their parameters and folder), the INF installer (a script standing in for rundll32 in the system
// folder), the waiting protocol with its sleeps recorded instead of spent and installer windows answered
// by the scripted desktop, the deletion of the extracted files and of a temporary destination's folders,
// and whole runs through the driver and through sfx-extract --run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pe_image.h"
#include "platform/host/desktop.h"
#include "startup/startup.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Records its folder and parameters into $SETUP_LOG, sleeps $SETUP_SLEEP seconds, then records "end".
const char SETUP_SCRIPT[] =
    "#!/bin/sh\n"
    "{ printf 'cwd=%s\\n' \"$(pwd)\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } "
    ">> \"$SETUP_LOG\"\n"
    "[ -n \"$SETUP_SLEEP\" ] && sleep \"$SETUP_SLEEP\"\n"
    "echo end >> \"$SETUP_LOG\"\n";

std::string Text(const std::string &path) {
  if (!sfxtest::FileExists(path))
    return std::string();
  sfxtest::Bytes b = sfxtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

bool WaitForText(const std::string &path, const std::string &text, int seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (Text(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class AfterExtraction : public ::testing::Test {
protected:
  void SetUp() override {
    DesktopReset();
    HostSetUiLanguage(1033);
    g_requires64Bit = 0;
    fs::create_directories(dir.file("dest"));
    destination = sfxtest::PlatformPath(dir.file("dest")) + L"\\";
    log = dir.file("setup.log");
    setenv("SETUP_LOG", log.c_str(), 1);
    unsetenv("SETUP_SLEEP");
    // Sleeps are recorded, not spent; the 100 ms polls for a running setup still pass a little time.
    HostSetSleepHook([this](DWORD ms) {
      std::lock_guard<std::mutex> lock(sleepMutex);
      sleeps.push_back(ms);
      if (ms == 100 && firstSleepHook) {
        // The first look at the setup, once it has gone idle.
        firstSleepHook();
        firstSleepHook = nullptr;
      } else if (ms == 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    });
  }

  void TearDown() override {
    HostSetSleepHook(nullptr);
    DesktopSetHook(nullptr);
    HostSetSystemFolder("/usr/lib");
    g_requires64Bit = 0;
  }

  void Script(const std::string &relative, const char *text = SETUP_SCRIPT) {
    fs::create_directories(fs::path(dir.file("dest/" + relative)).parent_path());
    sfxtest::WriteFile(dir.file("dest/" + relative), std::string(text));
  }

  // The calls of one kind of Dialog record.
  std::vector<DesktopCall> Calls(const wchar_t *name) {
    std::vector<DesktopCall> out;
    for (const DesktopCall &c : DesktopCalls())
      if (c.kind == DesktopKind::Dialog && c.caption == name)
        out.push_back(c);
    return out;
  }

  // The sleeps with runs of equal values counted: {100, 1}, {1000, 1}, {10, 3000}.
  std::vector<std::pair<DWORD, size_t>> SleepRuns() {
    std::lock_guard<std::mutex> lock(sleepMutex);
    std::vector<std::pair<DWORD, size_t>> runs;
    for (DWORD ms : sleeps) {
      if (!runs.empty() && runs.back().first == ms)
        ++runs.back().second;
      else
        runs.push_back({ms, 1});
    }
    return runs;
  }

  std::wstring Win(const std::string &relative) { return sfxtest::PlatformPath(dir.file(relative)); }

  sfxtest::TempDir dir;
  std::wstring destination;
  std::string log;
  std::mutex sleepMutex;
  std::vector<DWORD> sleeps;
  std::function<void()> firstSleepHook; // runs at the first 100 ms sleep
};

using Runs = std::vector<std::pair<DWORD, size_t>>;

TEST_F(AfterExtraction, CommandTextGivesFileParametersAndFolder) {
  Script("setup.exe");
  Script("tools/Setup.EXE");
  Script("my.exe.files/setup.exe");
  sfxtest::WriteFile(dir.file("dest/install.msi"), std::string("not a program"));
  struct Case {
    const wchar_t *command;
    std::wstring file, parameters, folder;
    const char *cwd;      // the setup's folder as it recorded it
    const char *recorded; // what the setup recorded behind its folder, empty when it must not start
  } cases[] = {
      {L"setup.exe /s", destination + L"setup.exe", L"/s", destination, "dest", "arg=/s\nend\n"},
      {L"setup.exe", destination + L"setup.exe", L"", destination, "dest", "end\n"},
      {L"setup.exe  /a \"b c\"", destination + L"setup.exe", L" /a \"b c\"", destination, "dest",
       "arg=/a\narg=b c\nend\n"},
      // A case-blind ".exe", and the folder of the command's own path.
      {L"tools\\Setup.EXE /q", destination + L"tools\\Setup.EXE", L"/q", destination + L"tools\\",
       "dest/tools", "arg=/q\nend\n"},
      // Parameters with dots and paths of their own: the program is still the file, and its folder (not
      // one named in the parameters) is the current folder.
      {L"setup.exe /log=a.txt", destination + L"setup.exe", L"/log=a.txt", destination, "dest",
       "arg=/log=a.txt\nend\n"},
      {L"tools\\Setup.EXE /log C:\\logs\\setup.log", destination + L"tools\\Setup.EXE",
       L"/log C:\\logs\\setup.log", destination + L"tools\\", "dest/tools",
       "arg=/log\narg=C:\\logs\\setup.log\nend\n"},
      // A ".exe" inside a name is not the program's end.
      {L"my.exe.files\\setup.exe /s", destination + L"my.exe.files\\setup.exe", L"/s",
       destination + L"my.exe.files\\", "dest/my.exe.files", "arg=/s\nend\n"},
      // Not a program: no parameters, and no association here to open it with.
      {L"install.msi", destination + L"install.msi", L"", destination, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sfxtest::Narrow(c.command));
    DesktopReset();
    fs::remove(log);
    RunSetupCommand(c.command, destination.c_str(), 0);
    auto starts = Calls(L"ShellExecuteExW");
    ASSERT_EQ(starts.size(), 1u) << DesktopTranscript();
    EXPECT_EQ(starts[0].text, c.file);
    EXPECT_EQ(starts[0].detail, c.parameters);
    EXPECT_EQ(starts[0].folder, c.folder);
    EXPECT_EQ(starts[0].wParam, (WPARAM)SW_SHOW);
    std::string expected = c.recorded;
    if (!expected.empty()) {
      expected = "cwd=" + dir.file(c.cwd) + "\n" + expected;
      EXPECT_TRUE(WaitForText(log, "end\n"));
    }
    EXPECT_EQ(Text(log), expected);
    // Nothing is reported, whether the setup started or not.
    for (const DesktopCall &call : DesktopCalls())
      EXPECT_NE(call.kind, DesktopKind::MessageBox) << DesktopTranscript();
  }
}

TEST_F(AfterExtraction, WithoutTheWaitTheSetupRunsOn) {
  Script("setup.exe");
  setenv("SETUP_SLEEP", "1", 1);
  RunSetupCommand(L"setup.exe /s", destination.c_str(), 0);
  EXPECT_EQ(Text(log).find("end"), std::string::npos) << "the stub returned only after the setup ended";
  EXPECT_EQ(SleepRuns(), (Runs{{100, 1}})) << "idle, 100 ms, then nothing more";
  EXPECT_TRUE(Calls(L"FindWindowW").empty());
  EXPECT_TRUE(WaitForText(log, "end\n"));
}

TEST_F(AfterExtraction, SetupEndedAtOnceIsFollowedByALongSearch) {
  Script("setup.exe");
  // The first look comes once the setup has ended.
  firstSleepHook = [this] {
    WaitForText(log, "end\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  RunSetupCommand(L"setup.exe", destination.c_str(), 1);
  EXPECT_EQ(SleepRuns(), (Runs{{100, 1}, {1000, 1}, {10, 3000}}));
  auto searches = Calls(L"FindWindowW");
  ASSERT_EQ(searches.size(), 3u * 3000);
  for (size_t i = 0; i < searches.size(); i += 3) {
    EXPECT_EQ(searches[i].text, L"MsiDialogCloseClass");
    EXPECT_EQ(searches[i].detail, L"");
    EXPECT_EQ(searches[i + 1].text, L"InstallShield_Win");
    EXPECT_EQ(searches[i + 2].text, L"");
    EXPECT_EQ(searches[i + 2].detail, L"Setup");
  }
}

TEST_F(AfterExtraction, RunningSetupIsWaitedForThenAShortSearch) {
  Script("setup.exe");
  setenv("SETUP_SLEEP", "0.5", 1);
  RunSetupCommand(L"setup.exe", destination.c_str(), 1);
  EXPECT_NE(Text(log).find("end\n"), std::string::npos) << "returned before the setup ended";
  Runs runs = SleepRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, 100u);
  EXPECT_GE(runs[0].second, 2u) << "polled every 100 ms while it ran";
  EXPECT_EQ(runs[1], (std::pair<DWORD, size_t>{1000, 1}));
  EXPECT_EQ(runs[2], (std::pair<DWORD, size_t>{10, 200}));
}

TEST_F(AfterExtraction, InstallerWindowIsWaitedForUntilItGoes) {
  Script("setup.exe");
  setenv("SETUP_SLEEP", "0.3", 1);
  struct Case {
    const wchar_t *className, *title; // the window that appears
    int appearsAtTry;
    int staysForLooks; // existence checks that still find it
  } cases[] = {
      {L"MsiDialogCloseClass", L"Windows Installer", 5, 3},
      {L"InstallShield_Win", L"Installing", 1, 1},
      {L"#32770", L"Setup", 120, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sfxtest::Narrow(c.className));
    DesktopReset();
    {
      std::lock_guard<std::mutex> lock(sleepMutex);
      sleeps.clear();
    }
    int tries = 0, looks = 0;
    bool found = false;
    DesktopSetHook([&](const DesktopCall &call, LRESULT *result) {
      if (call.caption != L"FindWindowW")
        return false;
      bool matches =
          (call.text.empty() || call.text == c.className) && (call.detail.empty() || call.detail == c.title);
      if (!found) {
        // A search try asks for the class first; the window is there from the given try on.
        if (call.text == L"MsiDialogCloseClass")
          ++tries;
        if (tries >= c.appearsAtTry && matches) {
          found = true;
          *result = 0x1234;
          return true;
        }
        return false;
      }
      if (looks++ < c.staysForLooks && matches) {
        *result = 0x1234;
        return true;
      }
      return false;
    });
    RunSetupCommand(L"setup.exe", destination.c_str(), 1);
    DesktopSetHook(nullptr);
    Runs runs = SleepRuns();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1], (std::pair<DWORD, size_t>{1000, 1}));
    EXPECT_EQ(runs[2], (std::pair<DWORD, size_t>{10, (size_t)c.appearsAtTry}));
    EXPECT_EQ(runs[3], (std::pair<DWORD, size_t>{100, (size_t)c.staysForLooks}));
    // The looks after the search ask by the criterion that found the window, the other one left empty.
    auto calls = Calls(L"FindWindowW");
    ASSERT_GE(calls.size(), (size_t)c.staysForLooks + 1);
    for (size_t i = calls.size() - c.staysForLooks - 1; i < calls.size(); ++i) {
      bool byTitle = std::wstring(c.title) == L"Setup";
      EXPECT_EQ(calls[i].text, byTitle ? L"" : c.className);
      EXPECT_EQ(calls[i].detail, byTitle ? L"Setup" : L"");
    }
  }
}

TEST_F(AfterExtraction, InfFilesGoToTheInstallerAndAreAlwaysWaitedFor) {
  // rundll32 of the system folder: records its folder and parameters, takes a while, then records "end".
  fs::create_directories(dir.file("system"));
  sfxtest::WriteFile(dir.file("system/rundll32.exe"), std::string(SETUP_SCRIPT));
  HostSetSystemFolder(dir.file("system"));
  setenv("SETUP_SLEEP", "0.3", 1);
  fs::create_directories(dir.file("dest/drivers"));
  sfxtest::WriteFile(dir.file("dest/drivers/driver.inf"), std::string("[Version]\n"));
  sfxtest::WriteFile(dir.file("dest/SETUP.INF"), std::string("[Version]\n"));
  std::wstring rundll =
      L"\"" + Win("system") + L"\\rundll32.exe\" setupapi,InstallHinfSection DefaultInstall 132 ";
  struct Case {
    const wchar_t *command;
    std::wstring infPath;
    std::string folder;
  } cases[] = {
      {L"drivers\\driver.inf", destination + L"drivers\\driver.inf", "dest/drivers"},
      {L"SETUP.INF", destination + L"SETUP.INF", "dest"},
      // No short form of a file that is not there: the path goes as it stands.
      {L"missing.inf", destination + L"missing.inf", "dest"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sfxtest::Narrow(c.command));
    DesktopReset();
    fs::remove(log);
    RunSetupCommand(c.command, destination.c_str(), 0);
    EXPECT_NE(Text(log).find("end\n"), std::string::npos) << "returned before the installer ended";
    EXPECT_EQ(Text(log), "cwd=" + dir.file(c.folder) +
                             "\narg=setupapi,InstallHinfSection\narg=DefaultInstall\n" +
                             "arg=132\narg=" + sfxtest::Narrow(c.infPath) + "\nend\n");
    auto starts = Calls(L"CreateProcessW");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, rundll + c.infPath);
    EXPECT_TRUE(Calls(L"ShellExecuteExW").empty());
    EXPECT_TRUE(Calls(L"Wow64EnableWow64FsRedirection").empty()) << "no redirection change without kind 6";
  }
  std::lock_guard<std::mutex> lock(sleepMutex);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(AfterExtraction, InfForA64BitSetupRunsWithTheRedirectionOff) {
  fs::create_directories(dir.file("system"));
  sfxtest::WriteFile(dir.file("system/rundll32.exe"), std::string(SETUP_SCRIPT));
  HostSetSystemFolder(dir.file("system"));
  HostSetWow64(true, true);
  sfxtest::WriteFile(dir.file("dest/driver.inf"), std::string("[Version]\n"));
  g_requires64Bit = 1;
  RunSetupCommand(L"driver.inf", destination.c_str(), 1);
  std::vector<std::wstring> order;
  for (const DesktopCall &c : DesktopCalls())
    if (c.kind == DesktopKind::Dialog)
      order.push_back(c.caption + L" " + std::to_wstring(c.wParam));
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Wow64EnableWow64FsRedirection 0", L"CreateProcessW 0",
                                              L"Wow64EnableWow64FsRedirection 1"}));
  EXPECT_TRUE(WaitForText(log, "end\n", 1));
}

class Deletion : public AfterExtraction {
protected:
  void Remember(const std::string &relative, const std::string &text = "x") {
    fs::create_directories(fs::path(dir.file("tmp/~setup.exe/" + relative)).parent_path());
    sfxtest::WriteFile(dir.file("tmp/~setup.exe/" + relative), text);
    std::wstring path = Win("tmp/~setup.exe/" + relative);
    for (WCHAR &ch : path)
      if (ch == L'/')
        ch = L'\\';
    ASSERT_NE(StringListAdd(path.c_str()), nullptr);
  }

  void SetUp() override {
    AfterExtraction::SetUp();
    std::wstring temporary = Win("tmp/~setup.exe") + L"\\";
    ASSERT_LT(temporary.size(), (size_t)MAX_PATH);
    wcscpy(g_destination, temporary.c_str());
    fs::create_directories(dir.file("tmp/~setup.exe"));
  }

  void TearDown() override {
    StringListClear();
    AfterExtraction::TearDown();
  }

  std::vector<std::string> Left() {
    std::vector<std::string> out;
    if (!fs::exists(dir.file("tmp")))
      return out;
    for (auto &e : fs::recursive_directory_iterator(dir.file("tmp")))
      out.push_back(fs::relative(e.path(), dir.file("tmp")).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Deletion, TemporaryDestinationGoesWithItsFiles) {
  Remember("sub/a.txt");
  Remember("b.txt");
  ASSERT_TRUE(SetFileAttributesW(Win("tmp/~setup.exe/b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(dir.file("tmp/~setup.exe/empty/deeper"));
  DeleteExtractedFiles(1);
  EXPECT_EQ(Left(), std::vector<std::string>{}) << "files, subfolders depth first, then the folder itself";
}

// Paths past the plain form's limit: the remembered file and every folder level go through the long form.
TEST_F(Deletion, LongPathsGoToo) {
  std::string deep;
  for (int i = 0; i < 5; i++)
    deep += std::string(70, (char)('a' + i)) + "/";
  Remember(deep + "read-only.txt");
  ASSERT_GT(Win("tmp/~setup.exe/" + deep + "read-only.txt").size(), (size_t)MAX_PATH);
  ASSERT_TRUE(SetFileAttributesW(LongPathForm(Win("tmp/~setup.exe/" + deep + "read-only.txt").c_str()),
                                 FILE_ATTRIBUTE_READONLY));
  fs::create_directories(dir.file("tmp/~setup.exe/" + deep + "empty"));
  DeleteExtractedFiles(1);
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(Deletion, FilesTheSetupWroteKeepTheirFolders) {
  Remember("sub/a.txt");
  Remember("logs/extracted.txt");
  sfxtest::WriteFile(dir.file("tmp/~setup.exe/logs/setup.log"), std::string("written by the setup"));
  // A remembered file already gone is passed over.
  Remember("gone.txt");
  fs::remove(dir.file("tmp/~setup.exe/gone.txt"));
  DeleteExtractedFiles(1);
  EXPECT_EQ(Left(), (std::vector<std::string>{"~setup.exe", "~setup.exe/logs", "~setup.exe/logs/setup.log"}));
}

TEST_F(Deletion, OtherDestinationsKeepTheirFolders) {
  Remember("sub/a.txt");
  Remember("b.txt");
  DeleteExtractedFiles(0);
  EXPECT_EQ(Left(), (std::vector<std::string>{"~setup.exe", "~setup.exe/sub"}));
}

TEST_F(Deletion, WithoutTheListNothingIsRemoved) {
  fs::create_directories(dir.file("tmp/~setup.exe/empty"));
  ASSERT_EQ(g_extractedFiles, nullptr);
  DeleteExtractedFiles(1);
  EXPECT_EQ(Left(), (std::vector<std::string>{"~setup.exe", "~setup.exe/empty"}));
}

// Whole runs: a payload whose setup.exe is a script, made with mksfx and run through the driver, and the
// same archive through sfx-extract --run.
class SetupRun : public AfterExtraction {
protected:
  void SetUp() override {
    if (!sfxtest::HaveTool("zip"))
      GTEST_SKIP() << "Info-ZIP zip is not installed";
    AfterExtraction::SetUp();
    sfxtest::PeImageSpec layout;
    layout.sections = sfxtest::TypicalSections();
    sfxtest::WriteFile(dir.file("stub.exe"), sfxtest::MakePeImage(layout));
    fs::create_directories(dir.file("content/sub"));
    // The setup records what it sees of the extracted files, so that the test knows they were there.
    // It ends with $SETUP_EXIT (0 when unset).
    sfxtest::WriteFile(dir.file("content/setup.exe"),
                       std::string(SETUP_SCRIPT) + "[ -f sub/a.txt ] && echo sees-a >> \"$SETUP_LOG\"\n"
                                                   "exit ${SETUP_EXIT:-0}\n");
    sfxtest::WriteFile(dir.file("content/sub/a.txt"), std::string("a\n"));
    sfxtest::WriteFile(dir.file("content/b.txt"), std::string("b\n"));
    ASSERT_EQ(sfxtest::Run("cd '" + dir.file("content") + "' && zip -q -r ../payload.zip ."), 0);
    fs::create_directories(dir.file("tmp"));
    setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  }

  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("SETUP_EXIT");
    AfterExtraction::TearDown();
  }

  std::string Package(const std::string &options) {
    std::string package = dir.file("package.exe");
    RunCommand("'" + sfxtest::BinaryDir() + "/tools/mksfx' --stub '" + dir.file("stub.exe") + "' " + options +
               " -o '" + package + "' '" + dir.file("payload.zip") + "'");
    return package;
  }

  UINT Start(const std::string &package, const std::wstring &arguments) {
    std::wstring own = sfxtest::PlatformPath(package);
    HostSetModulePath(own);
    HostSetCommandLine(L"\"" + own + L"\" " + arguments);
    return RunProgram();
  }

  std::string RunLog() { return Text(dir.file("run.log")); }
  std::wstring LogSwitch() { return L" /l:" + Win("run.log"); }

  sfxtest::Bytes RunCommand(const std::string &command) {
    std::string out = dir.file("out.txt");
    EXPECT_EQ(sfxtest::Run(command + " > '" + out + "' 2>&1"), 0) << command;
    return sfxtest::ReadFile(out);
  }
};

TEST_F(SetupRun, SelfExtractingFileRunsItsSetupAndCleansUp) {
  std::string package = dir.file("package.exe");
  RunCommand("'" + sfxtest::BinaryDir() + "/tools/mksfx' --stub '" + dir.file("stub.exe") +
             "' --dest '%temp%' --run 'setup.exe /s' --delete-after --no-dialog --overwrite --crc -o '" +
             package + "' '" + dir.file("payload.zip") + "'");
  firstSleepHook = [this] {
    WaitForText(log, "sees-a\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  std::wstring own = sfxtest::PlatformPath(package);
  HostSetModulePath(own);
  HostSetCommandLine(L"\"" + own + L"\"");
  EXPECT_EQ(RunProgram(), 0u) << DesktopTranscript();
  EXPECT_EQ(Text(log), "cwd=" + dir.file("tmp/~package.exe") + "\narg=/s\nend\nsees-a\n");
  auto starts = Calls(L"ShellExecuteExW");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].folder, Win("tmp/~package.exe") + L"\\");
  // Everything extracted, and the temporary folder, are gone.
  EXPECT_FALSE(fs::exists(dir.file("tmp/~package.exe"))) << DesktopTranscript();
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
  EXPECT_EQ(Calls(L"FindWindowW").size(), 3u * 3000) << "the setup had ended at the first look";
}

TEST_F(SetupRun, SfxExtractRunsTheActionsAfterExtraction) {
  std::string tool = "'" + sfxtest::BinaryDir() + "/tools/sfx-extract' '" + dir.file("payload.zip") + "' ";
  setenv("SETUP_SLEEP", "0.2", 1);
  // Kept: without --delete-after the setup is not waited for and nothing goes.
  sfxtest::Bytes out = RunCommand(tool + "'" + dir.file("kept") + "' --run 'setup.exe /s'");
  std::string printed(out.begin(), out.end());
  std::wstring kept = Win("kept") + L"\\";
  EXPECT_EQ(printed, "Start ShellExecuteExW: " + sfxtest::Narrow(kept) + "setup.exe | /s | in " +
                         sfxtest::Narrow(kept) + "\n");
  EXPECT_TRUE(WaitForText(log, "sees-a\n"));
  EXPECT_TRUE(fs::exists(dir.file("kept/sub/a.txt")));

  // Deleted, and with --temporary the folder too.
  fs::remove(log);
  RunCommand(tool + "'" + dir.file("tmp/~run") + "' --run setup.exe --delete-after --temporary");
  EXPECT_EQ(Text(log), "cwd=" + dir.file("tmp/~run") + "\nend\nsees-a\n");
  EXPECT_FALSE(fs::exists(dir.file("tmp/~run")));

  // Without --temporary the emptied folders stay.
  RunCommand(tool + "'" + dir.file("other") + "' --run setup.exe --delete-after");
  EXPECT_TRUE(fs::exists(dir.file("other/sub")));
  EXPECT_FALSE(fs::exists(dir.file("other/sub/a.txt")));
  EXPECT_FALSE(fs::exists(dir.file("other/setup.exe")));
}

// A quiet run waits for the setup even without --delete-after, and ends with the setup's own exit code
// when it is not 0; a run with a person at the screen keeps ending with 0.
TEST_F(SetupRun, QuietRunEndsWithTheSetupsExitCode) {
  std::string package =
      Package("--dest '" + HostNarrow(Win("dest")) + "' --run 'setup.exe /s' --no-dialog --overwrite");
  struct Case {
    const char *exit;
    const wchar_t *arguments;
    UINT code;
  } cases[] = {{"42", L"/q", 42u}, {"0", L"/q", 0u}, {"42", L"", 0u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.exit) + " " + sfxtest::Narrow(c.arguments));
    DesktopReset();
    fs::remove(log);
    fs::remove(dir.file("run.log"));
    setenv("SETUP_EXIT", c.exit, 1);
    setenv("SETUP_SLEEP", "0.3", 1);
    EXPECT_EQ(Start(package, c.arguments + LogSwitch()), c.code) << DesktopTranscript();
    if (c.arguments[0]) {
      // Waited for: the setup had finished when the run ended.
      EXPECT_EQ(Text(log), "cwd=" + dir.file("dest") + "\narg=/s\nend\nsees-a\n");
      EXPECT_NE(RunLog().find(" setup \"setup.exe /s\" exit " + std::string(c.exit) + "\r\n"),
                std::string::npos)
          << RunLog();
    } else {
      EXPECT_NE(RunLog().find(" setup \"setup.exe /s\" started, not waited for\r\n"), std::string::npos)
          << RunLog();
      EXPECT_TRUE(WaitForText(log, "sees-a\n"));
    }
    EXPECT_NE(RunLog().find(" end exit " + std::to_string(c.code) + "\r\n"), std::string::npos) << RunLog();
  }
}

TEST_F(SetupRun, QuietRunFailsWhenTheSetupCannotBeStarted) {
  std::string package =
      Package("--dest '" + HostNarrow(Win("dest")) + "' --run missing.exe --no-dialog --overwrite");
  EXPECT_EQ(Start(package, L"/q" + LogSwitch()), 0xFFFFFFFFu) << DesktopTranscript();
  EXPECT_NE(RunLog().find(" setup \"missing.exe\" not started (error 2)\r\n"), std::string::npos) << RunLog();
  // With a person at the screen it is passed over, as before.
  EXPECT_EQ(Start(package, L""), 0u);
}

// /x extracts and stops there: no setup, nothing deleted, also from a temporary destination.
TEST_F(SetupRun, ExtractOnlyRunsNoSetupAndDeletesNothing) {
  std::string package =
      Package("--dest '%temp%' --run 'setup.exe /s' --delete-after --no-dialog --overwrite --no-open");
  for (const wchar_t *arguments : {L"/x", L"/q /x"}) {
    SCOPED_TRACE(sfxtest::Narrow(arguments));
    DesktopReset();
    fs::remove_all(dir.file("tmp/~package.exe"));
    EXPECT_EQ(Start(package, arguments + LogSwitch()), 0u) << DesktopTranscript();
    EXPECT_TRUE(Calls(L"ShellExecuteExW").empty()) << DesktopTranscript();
    EXPECT_FALSE(fs::exists(log)) << "the setup ran";
    EXPECT_TRUE(fs::exists(dir.file("tmp/~package.exe/sub/a.txt")));
    EXPECT_TRUE(fs::exists(dir.file("tmp/~package.exe/setup.exe")));
    EXPECT_EQ(RunLog().find(" setup "), std::string::npos) << RunLog();
  }
  // /x with /t: the target, not the temporary folder; the opened folder follows the stored setting.
  DesktopReset();
  EXPECT_EQ(Start(package, L"/x /t:" + Win("unpacked")), 0u) << DesktopTranscript();
  EXPECT_TRUE(fs::exists(dir.file("unpacked/sub/a.txt")));
  EXPECT_TRUE(Calls(L"ShellExecuteW").empty());
}

} // namespace
