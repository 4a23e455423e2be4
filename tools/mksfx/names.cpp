// The names of the packed entries, checked before anything is written against what the stub's reader and
// worker accept and what Windows can create: characters, trailing blanks and dots, device names, length,
// names that Windows would take for one another, and the limits of an archive without Zip64 records.
#include "pack.h"

#include <map>

namespace mksfx {

namespace {

// The simple upper case of the letters names are made of: Latin (with Latin-1 and Extended-A), Greek,
// Cyrillic and the full-width Latin letters. Windows' own table covers more; these are the scripts in
// which two names of one tree could differ only in case.
uint32_t UpperCase(uint32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return c - 32;
  if (c == 0xFF)
    return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c & ~1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3C9)
    return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c >= 0x430 && c <= 0x44F)
    return c - 32;
  if (c >= 0x450 && c <= 0x45F)
    return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A)
    return c - 32;
  return c;
}

bool IsDeviceName(const std::string &component) {
  // The part before the first dot, without trailing blanks, names the device: "nul.txt" and "CON " too.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  std::string upper;
  for (char c : base)
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
    return true;
  if ((upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0)) {
    std::string digit = upper.substr(3);
    // COM1 to COM9, and the superscript one, two and three that Windows takes for digits there.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
  }
  return false;
}

std::string Quote(const std::string &name) { return "\"" + name + "\""; }

} // namespace

std::string FoldCase(const std::string &utf8) {
  std::vector<uint32_t> cps;
  if (DecodeUtf8(utf8, cps) != std::string::npos)
    return utf8;
  std::string out;
  for (uint32_t c : cps)
    AppendUtf8(out, UpperCase(c));
  return out;
}

std::string ComponentProblem(const std::string &component) {
  if (component.empty())
    return "an empty name between two slashes";
  for (char ch : component) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20)
      return "holds a control character, which Windows does not allow in names";
    if (std::string("\\:*?\"<>|").find(ch) != std::string::npos)
      return std::string("holds the character ") + ch + ", which Windows does not allow in names";
    if (ch == ';')
      return "holds the character ;, which the stub refuses in names";
  }
  if (component.back() == ' ' || component.back() == '.')
    return "ends with a blank or a dot, which Windows drops from names";
  if (IsDeviceName(component))
    return "is a device name of Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)";
  return "";
}

void CheckSources(const std::vector<SourceEntry> &entries, std::vector<std::string> &offenders) {
  std::map<std::string, std::string> seen; // the folded name without a folder's slash -> the first name
  for (const SourceEntry &e : entries) {
    std::vector<uint32_t> cps;
    if (DecodeUtf8(e.name, cps) != std::string::npos) {
      offenders.push_back(Quote(e.name) + ": not valid UTF-8; rename it");
      continue;
    }
    std::string bare = e.folder ? e.name.substr(0, e.name.size() - 1) : e.name;
    for (size_t at = 0; at <= bare.size();) {
      size_t slash = bare.find('/', at);
      if (slash == std::string::npos)
        slash = bare.size();
      std::string problem = ComponentProblem(bare.substr(at, slash - at));
      if (!problem.empty()) {
        std::string part = bare.substr(at, slash - at);
        // A folder further up is named; the last part is the name itself.
        offenders.push_back(Quote(e.name) + ": " + (slash == bare.size() ? "" : Quote(part) + " ") + problem);
        break;
      }
      at = slash + 1;
    }
    size_t units = 0; // UTF-16 units: two for a code point beyond the basic plane
    for (uint32_t c : cps)
      units += c >= 0x10000 ? 2 : 1;
    if (units > MAX_NAME_UNITS)
      offenders.push_back(Quote(e.name) + ": " + std::to_string(units) +
                          " UTF-16 units long; the stub extracts names of at most " +
                          std::to_string(MAX_NAME_UNITS));
    if (e.size > 0xFFFFFFFFull)
      offenders.push_back(Quote(e.name) + ": " + std::to_string(e.size) +
                          " bytes; an entry of an archive without Zip64 holds at most 4 GiB - 1 bytes");
    auto [it, fresh] = seen.emplace(FoldCase(bare), e.name);
    if (!fresh) {
      if (it->second == e.name || it->second == bare || it->second == bare + "/")
        offenders.push_back(Quote(bare) + ": given twice (two inputs under the same name)");
      else
        offenders.push_back(Quote(it->second) + " and " + Quote(e.name) +
                            ": differ only in case; Windows would keep one of them");
    }
  }
  if (entries.size() > MAX_ENTRIES)
    offenders.push_back(std::to_string(entries.size()) + " entries; an archive without Zip64 holds at most " +
                        std::to_string(MAX_ENTRIES));
}

} // namespace mksfx
