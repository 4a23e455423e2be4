// resource_probe: what the platform makes of a self-extracting file's icon and version information, for the
// end-to-end tests of the builder's publisher options. Prints UTF-8 lines on stdout.
//   resource_probe.exe version FILE
//       "fixed file=A.B.C.D product=A.B.C.D", then "string KEY=VALUE" for every key the tests set,
//       read with GetFileVersionInfoW and VerQueryValueW through the file's first translation.
//   resource_probe.exe icon FILE SIZE...
//       For each SIZE: "icon SIZE id=N bytes=CRC pixels=CRC": the image the resource loader picks from group
//       icon 100 (LookupIconIdFromDirectoryEx), the CRC-32 of its resource bytes, and the CRC-32 of the
//       pixels LoadImageW makes of group 100 at that size (top-down rows of blue, green, red).
// Exit status 0 when it could read what was asked, 1 otherwise (with a message on stderr).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t Crc32(const BYTE *data, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string Utf8(const wchar_t *text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int Failed(const char *what) {
  std::fprintf(stderr, "resource_probe: %s (error %lu)\n", what, GetLastError());
  return 1;
}

int Version(const wchar_t *file) {
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0)
    return Failed("no version information");
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data()))
    return Failed("GetFileVersionInfoW failed");
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
      length < sizeof *fixed)
    return Failed("no fixed part");
  std::printf("fixed file=%lu.%lu.%lu.%lu product=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
              fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
              fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  WORD *translation = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                      &length) ||
      length < 4)
    return Failed("no translation");
  static const wchar_t *const KEYS[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                        L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                        L"ProductName",  L"ProductVersion"};
  for (const wchar_t *key : KEYS) {
    wchar_t path[128];
    wsprintfW(path, L"\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], key);
    wchar_t *value = nullptr;
    if (VerQueryValueW(block.data(), path, reinterpret_cast<void **>(&value), &length))
      std::printf("string %s=%s\n", Utf8(key).c_str(), Utf8(value).c_str());
  }
  return 0;
}

// Blue, green and red of every pixel, rows from the top.
bool IconPixels(HICON icon, int size, std::vector<BYTE> &out) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info))
    return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<BYTE> bgra(4 * size * size);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, info.hbmColor, 0, size, bgra.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != size)
    return false;
  out.clear();
  for (size_t i = 0; i < bgra.size(); i += 4)
    out.insert(out.end(), bgra.begin() + i, bgra.begin() + i + 3);
  return true;
}

int Icon(const wchar_t *file, int sizes, wchar_t **size) {
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr)
    return Failed("cannot load the file's resources");
  HRSRC groupInfo = FindResourceW(module, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(14));
  BYTE *group = groupInfo ? static_cast<BYTE *>(LockResource(LoadResource(module, groupInfo))) : nullptr;
  if (group == nullptr)
    return Failed("no group icon 100");
  for (int i = 0; i < sizes; ++i) {
    int pixels = _wtoi(size[i]);
    int id = LookupIconIdFromDirectoryEx(group, TRUE, pixels, pixels, LR_DEFAULTCOLOR);
    HRSRC imageInfo = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
    BYTE *image = imageInfo ? static_cast<BYTE *>(LockResource(LoadResource(module, imageInfo))) : nullptr;
    if (image == nullptr)
      return Failed("the group names an image that is missing");
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(100), IMAGE_ICON, pixels, pixels, 0));
    std::vector<BYTE> bgr;
    if (icon == nullptr || !IconPixels(icon, pixels, bgr))
      return Failed("LoadImageW gave no icon of that size");
    DestroyIcon(icon);
    std::printf("icon %d id=%d bytes=%08X pixels=%08X\n", pixels, id,
                Crc32(image, SizeofResource(module, imageInfo)), Crc32(bgr.data(), bgr.size()));
  }
  FreeLibrary(module);
  return 0;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string command = argc > 1 ? Utf8(argv[1]) : "";
  if (command == "version" && argc == 3)
    return Version(argv[2]);
  if (command == "icon" && argc >= 4)
    return Icon(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: resource_probe.exe version FILE | icon FILE SIZE...\n");
  return 2;
}
