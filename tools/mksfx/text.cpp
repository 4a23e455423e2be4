// Texts between the command line, the settings block and the terminal: UTF-8 on Linux and UTF-16 on
// Windows come in; the block holds UTF-16 units; what the builder prints is UTF-8. Also the refusals.
#include "mksfx.h"

#include <cstdio>

namespace mksfx {

void Fail(const std::string &message) { throw Failure{message, EXIT_REFUSED}; }
void UsageFail(const std::string &message) { throw Failure{message, EXIT_USAGE}; }

void AppendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t DecodeUtf8(const std::string &text, std::vector<uint32_t> &out) {
  static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || text.size() - i <= static_cast<size_t>(extra))
      return i;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80)
        return i;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
      return i;
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return std::string::npos;
}

// UTF-16 units (or, with 32-bit wchar_t, code points) to UTF-8; a lone surrogate shows as U+FFFD.
static std::string UnitsToUtf8(const wchar_t *text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
      uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
      c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

std::string WideToUtf8(const wchar_t *text) {
  size_t length = 0;
  while (text[length] != 0)
    ++length;
  return UnitsToUtf8(text, length);
}

#ifdef _WIN32
std::string ToUtf8(const NativeString &text) { return UnitsToUtf8(text.data(), text.size()); }

FieldText ToFieldText(const NativeString &text, const std::string &) {
  // The command line already is UTF-16: take its units as they are.
  FieldText out;
  out.units.assign(text.begin(), text.end());
  out.utf16Units = text.size();
  return out;
}
#else
std::string ToUtf8(const NativeString &text) { return text; }

FieldText ToFieldText(const NativeString &text, const std::string &option) {
  std::vector<uint32_t> codePoints;
  size_t bad = DecodeUtf8(text, codePoints);
  if (bad != std::string::npos)
    Fail("the text of " + option + " is not valid UTF-8 (byte " + std::to_string(bad) + ")");
  FieldText out;
  for (uint32_t c : codePoints) {
    out.units.push_back(static_cast<wchar_t>(c));
    out.utf16Units += c >= 0x10000 ? 2 : 1;
  }
  return out;
}
#endif

std::string Display(const Path &path) { return ToUtf8(path); }

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

} // namespace mksfx
