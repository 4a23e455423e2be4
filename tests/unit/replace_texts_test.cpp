// The replace question's texts on Linux (the project's layer, both languages) and under Wine (the real
// API with the stub's own string table, in the language of the prefix): sizes with thousands commas, and
// the size-and-time line in its English and Japanese forms at a fixed time zone.
#include <gtest/gtest.h>

#include <string>

#include "extract/questions.h"
#include "startup/startup.h"
#include "test_support.h"

#ifndef _WIN32
#include "platform/host/desktop.h"
#endif

namespace {

const uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;

FILETIME FromUnixSeconds(uint64_t seconds) {
  uint64_t ticks = seconds * 10000000ULL + UNIX_EPOCH_TICKS;
  return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

std::wstring Text(const WCHAR *text) { return std::wstring(text); }

// Japanese texts spelled in UTF-8 here, compared as UTF-16 (wchar_t differs in width between builds).
std::wstring W(const char *utf8) { return sfxtest::Widen(utf8); }

enum Language { ENGLISH = 1033, JAPANESE = 1041 };

// The time zone is UTC+9 without daylight saving: on Linux set here, under Wine by the test's environment
// (TZ=JST-9), so that every local time below is fixed.
class ReplaceTexts : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
#ifdef _WIN32
    std::wstring stub = sfxtest::Widen(sfxtest::BinaryDir() + "\\sfx.exe");
    g_instance = (HINSTANCE)LoadLibraryExW(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
#else
    setenv("TZ", "JST-9", 1);
    tzset();
#endif
  }

  // The languages this run can check: both on Linux, the prefix's own under Wine.
  static std::vector<Language> Languages() {
#ifdef _WIN32
    return {PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? JAPANESE : ENGLISH};
#else
    return {ENGLISH, JAPANESE};
#endif
  }

  static void Use(Language language) {
#ifdef _WIN32
    (void)language;
#else
    HostSetUiLanguage(language);
#endif
  }

  void SetUp() override {
#ifdef _WIN32
    ASSERT_NE(g_instance, nullptr) << "cannot load sfx.exe from " << sfxtest::BinaryDir();
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, -9 * 60) << "the test needs TZ=JST-9 in its environment";
#endif
  }

  static void TearDownTestSuite() {
#ifndef _WIN32
    HostSetUiLanguage(ENGLISH);
#endif
  }
};

TEST_F(ReplaceTexts, ThousandsSeparatedByCommasFromTheRight) {
  const struct {
    ULONGLONG value;
    const char *text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {12345, "12,345"},
               {100000, "100,000"},
               {999999, "999,999"},
               {1048576, "1,048,576"},
               {4294967295u, "4,294,967,295"},
               // Zip64 entries' sizes
               {4294967296ull, "4,294,967,296"},
               {5000000000123ull, "5,000,000,000,123"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto &c : cases) {
    const char *text = FormatThousands(c.value);
    ASSERT_NE(text, nullptr) << c.value;
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

TEST_F(ReplaceTexts, SizeAndLocalTimeInTheFormOfTheLanguage) {
  // 2021-03-06 20:05:09 UTC is Sunday 2021-03-07 05:05:09 at UTC+9: the local date, not the UTC one, shows.
  const FILETIME sunday = FromUnixSeconds(1615061109);
  // 1999-12-31 23:59:58 UTC is Saturday 2000-01-01 08:59:58 at UTC+9: a new year and a Saturday.
  const FILETIME saturday = FromUnixSeconds(946684798);
  for (Language language : Languages()) {
    SCOPED_TRACE(language);
    Use(language);
    WCHAR out[520];
    int length = FormatFileTime(&sunday, out);
    std::wstring expected = language == ENGLISH ? std::wstring(L"%s Bytes\nModified: 03, 07, 2021,  05:05:09")
                                                : W("%s バイト\n2021年03月07日 日曜日、05:05:09");
    EXPECT_EQ(Text(out), expected);
    EXPECT_EQ(length, (int)expected.size());
    length = FormatFileTime(&saturday, out);
    expected = language == ENGLISH ? std::wstring(L"%s Bytes\nModified: 01, 01, 2000,  08:59:58")
                                   : W("%s バイト\n2000年01月01日 土曜日、08:59:58");
    EXPECT_EQ(Text(out), expected);
    EXPECT_EQ(length, (int)expected.size());
  }
}

TEST_F(ReplaceTexts, EveryDayOfTheWeekInJapanese) {
  if (Languages()[0] != JAPANESE && Languages().size() == 1)
    GTEST_SKIP() << "the Japanese form is checked in the Japanese prefix";
  Use(JAPANESE);
  const char *days[] = {"日", "月", "火", "水", "木", "金", "土"};
  // Sunday 2021-03-07 and the six days after it, at noon local time (03:00 UTC).
  for (int i = 0; i < 7; i++) {
    FILETIME time = FromUnixSeconds(1615086000 + 86400ULL * i);
    WCHAR out[520];
    ASSERT_GT(FormatFileTime(&time, out), 0);
    std::string day = std::to_string(7 + i);
    std::wstring expected = W("%s バイト\n2021年03月") +
                            W(day.size() == 1 ? ("0" + day).c_str() : day.c_str()) + W("日 ") + W(days[i]) +
                            W("曜日、12:00:00");
    EXPECT_EQ(Text(out), expected) << i;
  }
}

TEST_F(ReplaceTexts, TimeThatCannotBeConvertedWritesNothing) {
  const FILETIME beyond = {0, 0x80000000u}; // past the last date the platform can show
  for (Language language : Languages()) {
    Use(language);
    WCHAR out[8] = {L'x', 0};
    EXPECT_EQ(FormatFileTime(&beyond, out), 0);
    EXPECT_EQ(Text(out), L"x");
  }
}

} // namespace
