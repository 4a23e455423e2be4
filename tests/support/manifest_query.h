// The manifest of a program file as the platform's activation contexts read it (Windows tests only): the
// run level it asks for, its compatibility section and its window settings.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace sfxtest {

struct ManifestReading {
  bool loaded = false;
  ACTCTX_REQUESTED_RUN_LEVEL runLevel = ACTCTX_RUN_LEVEL_UNSPECIFIED;
  DWORD uiAccess = 0;
  std::vector<BYTE> compatibility; // the platform's record of the compatibility section, as it gives it
  HANDLE context = INVALID_HANDLE_VALUE;

  // Whether the compatibility section declares the operating system with this identifier (the record's
  // layout differs between versions of the platform; the identifier's bytes do not).
  bool DeclaresOs(const GUID &id) const {
    for (size_t i = 0; i + sizeof id <= compatibility.size(); ++i)
      if (std::memcmp(compatibility.data() + i, &id, sizeof id) == 0)
        return true;
    return false;
  }

  // A setting of the <windowsSettings> element, empty when it has none.
  std::wstring Setting(const wchar_t *space, const wchar_t *name) const {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, 256, &written))
      return std::wstring();
    return value;
  }
};

// Reads manifest number 1 of a program file. Release with ReleaseManifest.
inline ManifestReading ReadManifest(const std::wstring &path) {
  ManifestReading reading;
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  reading.context = CreateActCtxW(&request);
  if (reading.context == INVALID_HANDLE_VALUE)
    return reading;
  reading.loaded = true;
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  SIZE_T needed = 0;
  if (QueryActCtxW(0, reading.context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                   &needed)) {
    reading.runLevel = level.RunLevel;
    reading.uiAccess = level.UiAccess;
  }
  QueryActCtxW(0, reading.context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &needed);
  if (needed > 0) {
    reading.compatibility.resize(needed);
    if (!QueryActCtxW(0, reading.context, nullptr, CompatibilityInformationInActivationContext,
                      reading.compatibility.data(), needed, &needed))
      reading.compatibility.clear();
  }
  return reading;
}

inline void ReleaseManifest(ManifestReading &reading) {
  if (reading.context != INVALID_HANDLE_VALUE)
    ReleaseActCtx(reading.context);
  reading.context = INVALID_HANDLE_VALUE;
}

} // namespace sfxtest
