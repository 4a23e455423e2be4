// The replace question's texts that need no window: a size with a comma between groups of three digits,
// and the line of size and local modification time from string 9 in its English or Japanese form. Built
// into both toolchains, so that the texts are checked on Linux as well as on Windows.
#include "extract/questions.h"

#include "resources/resource_ids.h"
#include "startup/startup.h"

enum {
  THOUSANDS_BYTES = 32,
  UINT64_DIGITS = 20,
  FORMAT_UNITS = 128,
};

// Sunday first, as SYSTEMTIME.wDayOfWeek counts.
static const WCHAR JAPANESE_DAYS_OF_WEEK[] = L"\u65e5\u6708\u706b\u6c34\u6728\u91d1\u571f";

char *FormatThousands(ULONGLONG value) {
  static char result[THOUSANDS_BYTES];
  char digits[THOUSANDS_BYTES];
  // Sizes reach beyond 32 bits (Zip64 entries). The decimal digits are built by doubling, one bit at a
  // time from the top (least significant digit first in `decimal`): no 64-bit division, which the 32-bit
  // stub would take from the compiler's runtime.
  BYTE decimal[UINT64_DIGITS] = {0};
  for (int bit = 63; bit >= 0; bit--) {
    int carry = (int)((value >> bit) & 1);
    for (int i = 0; i < UINT64_DIGITS; i++) {
      int d = decimal[i] * 2 + carry;
      carry = d >= 10;
      decimal[i] = (BYTE)(carry ? d - 10 : d);
    }
  }
  int count = UINT64_DIGITS;
  while (count > 1 && decimal[count - 1] == 0)
    count--;
  for (int i = 0; i < count; i++)
    digits[i] = (char)('0' + decimal[count - 1 - i]);
  digits[count] = 0;
  int length = count + (count - 1) / 3;
  if (length >= THOUSANDS_BYTES)
    return NULL;
  result[length] = 0;
  // From the right: a comma goes in front of every third digit that is not the leftmost one. The
  // separator is the comma whatever the user's locale says.
  for (int from = count - 1, to = length - 1, done = 1; from >= 0; from--, done++) {
    result[to--] = digits[from];
    if (done % 3 == 0 && from > 0)
      result[to--] = ',';
  }
  return result;
}

int FormatFileTime(const FILETIME *time, WCHAR *out) {
  WCHAR format[FORMAT_UNITS];
  LoadStringW(g_instance, IDS_FILE_SIZE_AND_TIME, format, FORMAT_UNITS);
  // The two forms take their date fields in different orders; only the English one says "Bytes".
  int english = wcsstr(format, L"Byte") != NULL;
  FILETIME local;
  SYSTEMTIME fields;
  if (!FileTimeToLocalFileTime(time, &local) || !FileTimeToSystemTime(&local, &fields))
    return 0;
  if (english) {
    wsprintfW(out, format, fields.wMonth, fields.wDay, fields.wYear, fields.wHour, fields.wMinute,
              fields.wSecond);
  } else {
    wsprintfW(out, format, fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute,
              fields.wSecond);
    WCHAR *dayMark = out[0] ? wcschr(out, L'?') : NULL;
    if (dayMark)
      *dayMark = JAPANESE_DAYS_OF_WEEK[fields.wDayOfWeek % 7];
  }
  return lstrlenW(out);
}
