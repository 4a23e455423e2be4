// The destination dialog's outcome as the driver sees it, with the real dialog from the built sfx.exe's
// template 204 under Wine: what RunDestinationDialog returns and what it leaves in g_destination after OK
// and after Cancel. A helper thread answers the dialog with the messages a user's clicks send; the
// end-to-end tests drive the same dialog with real keys and the mouse. And the completion's network form
// against the platform's own network provider (this test, unlike the stub, may import it).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../unit/completion_candidates.h"
#include "startup/startup.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

const int CHECK_BOX = 203;

HWND WaitForDialog() {
  for (int i = 0; i < 500; ++i) {
    HWND dialog = FindWindowW(L"#32770", L"Confirm Extracting");
    if (dialog != NULL && IsWindowVisible(dialog))
      return dialog;
    Sleep(20);
  }
  return NULL;
}

// What a user does to the dialog, step by step, from another thread.
struct Answer {
  std::wstring typed; // put into the edit box first, when not empty
  bool check;         // click the check box (checking it)
  int button;         // then IDOK or IDCANCEL
};

DWORD WINAPI AnswerDialog(LPVOID parameter) {
  const Answer *answer = static_cast<const Answer *>(parameter);
  HWND dialog = WaitForDialog();
  if (dialog == NULL)
    return 1;
  if (!answer->typed.empty())
    SendMessageW(GetDlgItem(dialog, DESTINATION_EDIT_ID), WM_SETTEXT, 0, (LPARAM)answer->typed.c_str());
  if (answer->check) {
    SendMessageW(GetDlgItem(dialog, CHECK_BOX), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(CHECK_BOX, BN_CLICKED),
                 (LPARAM)GetDlgItem(dialog, CHECK_BOX));
  }
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answer->button, BN_CLICKED), 0);
  return 0;
}

class DestinationDialog : public ::testing::Test {
protected:
  void SetUp() override {
    std::wstring stub = sfxtest::Widen(sfxtest::BinaryDir() + "\\sfx.exe");
    module = LoadLibraryExW(stub.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "cannot load sfx.exe from " << sfxtest::BinaryDir();
    g_instance = module;
  }
  void TearDown() override {
    if (module)
      FreeLibrary(module);
  }

  int Run(const wchar_t *destination, const Answer &answer) {
    lstrcpyW(g_destination, destination);
    HANDLE helper = CreateThread(NULL, 0, AnswerDialog, (LPVOID)&answer, 0, NULL);
    int result = RunDestinationDialog(L"setup");
    WaitForSingleObject(helper, 15000);
    DWORD helperResult = 1;
    GetExitCodeThread(helper, &helperResult);
    CloseHandle(helper);
    EXPECT_EQ(helperResult, 0u) << "the dialog did not show";
    return result;
  }

  HMODULE module = NULL;
};

TEST_F(DestinationDialog, OkStoresTheEditBoxText) {
  EXPECT_EQ(Run(L"C:\\stored", {L"Q:\\typed\\there", false, IDOK}), IDOK);
  EXPECT_STREQ(g_destination, L"Q:\\typed\\there");
  EXPECT_EQ(Run(L"D:\\Temp", {L"", true, IDOK}), IDOK);
  EXPECT_STREQ(g_destination, L"D:\\Temp\\setup\\");
}

TEST_F(DestinationDialog, CancelLeavesTheLastStoredText) {
  // Typed text is not stored by Cancel; the check box's click stored its result.
  EXPECT_EQ(Run(L"D:\\Temp", {L"", true, IDCANCEL}), IDCANCEL);
  EXPECT_STREQ(g_destination, L"D:\\Temp\\setup\\");
  EXPECT_EQ(Run(L"D:\\Temp", {L"Q:\\typed", false, IDCANCEL}), IDCANCEL);
  EXPECT_STREQ(g_destination, L"D:\\Temp");
}

// What the platform's network provider lists, asked directly: the servers of the first domain or workgroup
// of "Microsoft Windows Network", or -1 with the error when it lists no network at all.
int ProviderServerCount(DWORD *error) {
  WCHAR provider[] = L"Microsoft Windows Network";
  NETRESOURCEW top = {};
  top.dwScope = RESOURCE_GLOBALNET;
  top.dwDisplayType = RESOURCEDISPLAYTYPE_DOMAIN;
  top.dwUsage = RESOURCEUSAGE_CONTAINER;
  top.lpProvider = provider;
  HANDLE enumeration = NULL;
  *error = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &top, &enumeration);
  if (*error != NO_ERROR)
    return -1;
  alignas(8) BYTE buffer[2048];
  DWORD count = 1, bytes = sizeof buffer;
  *error = WNetEnumResourceW(enumeration, &count, buffer, &bytes);
  WNetCloseEnum(enumeration);
  if (*error != NO_ERROR)
    return -1;
  NETRESOURCEW domain = *(NETRESOURCEW *)buffer;
  if (WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &domain, &enumeration) != NO_ERROR)
    return 0;
  int servers = 0;
  for (;;) {
    count = 1;
    bytes = sizeof buffer;
    if (WNetEnumResourceW(enumeration, &count, buffer, &bytes) != NO_ERROR)
      break;
    ++servers;
  }
  WNetCloseEnum(enumeration);
  return servers;
}

TEST(NetworkCompletion, OffersWhatTheProviderLists) {
  DWORD error = 0;
  int servers = ProviderServerCount(&error);
  // Recorded for the reader: under Wine the provider has no network (the error says why).
  RecordProperty("provider_servers", servers);
  RecordProperty("provider_error", (int)error);
  std::printf("network provider: %d servers, error %lu\n", servers, (unsigned long)error);
  EXPECT_EQ(CompletionCandidates(L"\\").size(), (size_t)(servers < 0 ? 0 : servers));
}

} // namespace
