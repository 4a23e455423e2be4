// The execution level in the stub's manifest: read for --info, and replaced for --admin so that Windows
// asks for elevation before the self-extracting file starts (an installer into Program Files then works
// for a standard user). Only the level attribute's value changes; every other byte of the manifest stays.
#include "publisher.h"

#include <cctype>

namespace mksfx {

namespace {

const char ELEMENT[] = "requestedExecutionLevel";

struct Span {
  size_t at = 0, length = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The level attribute's value in the first requestedExecutionLevel element (its name may carry a namespace
// prefix), or nothing.
std::optional<Span> FindLevel(const std::string &text) {
  for (size_t at = text.find(ELEMENT); at != std::string::npos; at = text.find(ELEMENT, at + 1)) {
    // An element's name: "<requestedExecutionLevel" or "<prefix:requestedExecutionLevel".
    size_t nameStart = at;
    while (nameStart > 0 && (std::isalnum(static_cast<unsigned char>(text[nameStart - 1])) ||
                             text[nameStart - 1] == '_' || text[nameStart - 1] == ':'))
      --nameStart;
    size_t nameEnd = at + sizeof ELEMENT - 1;
    if (nameStart == 0 || text[nameStart - 1] != '<' || nameEnd >= text.size() || !IsSpace(text[nameEnd]))
      continue;
    size_t tagEnd = text.find('>', nameEnd);
    if (tagEnd == std::string::npos)
      return std::nullopt;
    // Attributes: name, blanks, '=', blanks, a quoted value.
    size_t p = nameEnd;
    while (p < tagEnd) {
      while (p < tagEnd && IsSpace(text[p]))
        ++p;
      size_t attributeStart = p;
      while (p < tagEnd && text[p] != '=' && !IsSpace(text[p]) && text[p] != '/')
        ++p;
      std::string attribute = text.substr(attributeStart, p - attributeStart);
      while (p < tagEnd && IsSpace(text[p]))
        ++p;
      if (p >= tagEnd || text[p] != '=')
        break;
      ++p;
      while (p < tagEnd && IsSpace(text[p]))
        ++p;
      if (p >= tagEnd || (text[p] != '"' && text[p] != '\''))
        break;
      char quote = text[p++];
      size_t valueEnd = text.find(quote, p);
      if (valueEnd == std::string::npos || valueEnd > tagEnd)
        break;
      if (attribute == "level")
        return Span{p, valueEnd - p};
      p = valueEnd + 1;
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> ManifestExecutionLevel(const Bytes &manifest) {
  std::string text(manifest.begin(), manifest.end());
  std::optional<Span> level = FindLevel(text);
  if (!level)
    return std::nullopt;
  return text.substr(level->at, level->length);
}

Bytes WithExecutionLevel(const Bytes &manifest, const std::string &level, const std::string &what) {
  std::string text(manifest.begin(), manifest.end());
  std::optional<Span> found = FindLevel(text);
  if (!found)
    Fail(what + ": its manifest names no execution level (requestedExecutionLevel) to change");
  text.replace(found->at, found->length, level);
  return Bytes(text.begin(), text.end());
}

} // namespace mksfx
