// The version resource: a tree of nodes, each a length, a value length, a type, a UTF-16 key and a
// value, with its children behind it, every node on a 4-byte boundary. The root holds the fixed part
// (the numeric file and product versions); its "StringFileInfo" child holds one string table per
// language and code page, each a list of key and text pairs. The builder rewrites the string tables and
// the fixed part and keeps every other node byte for byte.
#include "publisher.h"

#include <algorithm>

namespace mksfx {

const char *const VERSION_KEYS[7] = {"CompanyName",    "FileDescription", "FileVersion",     "ProductName",
                                     "ProductVersion", "LegalCopyright",  "OriginalFilename"};

namespace {

enum {
  NODE_HEADER_SIZE = 6,
  FIXED_PART_SIZE = 52,
  FIXED_SIGNATURE = 0xFEEF04BD,
  FIXED_FILE_VERSION = 8,
  FIXED_PRODUCT_VERSION = 16,
  TEXT_TYPE = 1,
};

size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// One node as read: where it lies, its key, its value's place and its children.
struct Node {
  size_t start = 0, end = 0; // end: start plus its length
  uint32_t valueLength = 0, type = 0;
  std::u16string key;
  size_t valueStart = 0;
  std::vector<Node> children;
};

[[noreturn]] void Malformed(const std::string &why) {
  Fail("the stub's version resource is malformed: " + why);
}

// Reads the node at `start` within [start, limit); `valueBytes` is the size of its value when it has
// children (a text node's value runs to its end instead), `depth` how many levels of children to read.
Node ReadNode(const Bytes &b, size_t start, size_t limit, int depth) {
  Node n;
  n.start = start;
  if (start + NODE_HEADER_SIZE > limit)
    Malformed("a node runs past its parent");
  size_t length = U16(b, start);
  n.end = start + length;
  if (length < NODE_HEADER_SIZE || n.end > limit)
    Malformed("a node's length does not fit its parent");
  n.valueLength = U16(b, start + 2);
  n.type = U16(b, start + 4);
  size_t at = start + NODE_HEADER_SIZE;
  for (;; at += 2) {
    if (at + 2 > n.end)
      Malformed("a key has no terminator");
    uint32_t unit = U16(b, at);
    if (unit == 0)
      break;
    n.key.push_back(static_cast<char16_t>(unit));
  }
  n.valueStart = Align4(at + 2);
  if (depth == 0)
    return n;
  size_t valueBytes = n.type == TEXT_TYPE ? 2 * n.valueLength : n.valueLength;
  size_t child = Align4(n.valueStart + valueBytes);
  while (child + NODE_HEADER_SIZE <= n.end) {
    n.children.push_back(ReadNode(b, child, n.end, depth - 1));
    child = Align4(n.children.back().end);
  }
  return n;
}

// A text node's value: from its value's start to the node's end, without the terminator(s).
std::u16string TextValue(const Bytes &b, const Node &n) {
  std::u16string text;
  for (size_t at = n.valueStart; at + 2 <= n.end; at += 2)
    text.push_back(static_cast<char16_t>(U16(b, at)));
  while (!text.empty() && text.back() == 0)
    text.pop_back();
  if (text.find(char16_t(0)) != std::u16string::npos)
    text.erase(text.find(char16_t(0)));
  return text;
}

Node ReadRoot(const Bytes &b) {
  if (b.size() < NODE_HEADER_SIZE || U16(b, 0) > b.size())
    Malformed("its length does not fit the resource");
  // Root, StringFileInfo, string table, string: four levels.
  Node root = ReadNode(b, 0, U16(b, 0), 3);
  if (root.key != u"VS_VERSION_INFO" || root.valueLength != FIXED_PART_SIZE ||
      root.valueStart + FIXED_PART_SIZE > root.end || U32(b, root.valueStart) != FIXED_SIGNATURE)
    Malformed("no VS_VERSION_INFO root with its fixed part");
  return root;
}

// A node laid out anew: header, key, value and children, each on a 4-byte boundary of the node.
Bytes WriteNode(const std::u16string &key, uint32_t type, const Bytes &value, uint32_t valueLength,
                const std::vector<Bytes> &children) {
  Bytes out(NODE_HEADER_SIZE, 0);
  for (char16_t c : key + char16_t(0))
    AppendU16(out, c);
  out.resize(Align4(out.size()), 0);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes &child : children) {
    out.resize(Align4(out.size()), 0);
    out.insert(out.end(), child.begin(), child.end());
  }
  if (out.size() > 0xFFFF)
    Fail("the version information is too large: a node of the version resource holds at most 65535 bytes");
  PutU16(out, 0, static_cast<uint32_t>(out.size()));
  PutU16(out, 2, valueLength);
  PutU16(out, 4, type);
  return out;
}

Bytes StringNode(const std::u16string &key, const std::u16string &value) {
  Bytes text;
  for (char16_t c : value + char16_t(0))
    AppendU16(text, c);
  // The value length of a text counts its UTF-16 units with the terminator.
  return WriteNode(key, TEXT_TYPE, text, static_cast<uint32_t>(value.size() + 1), {});
}

Bytes Slice(const Bytes &b, size_t start, size_t end) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// Up to four numbers separated by dots at the start of the text; text may follow ("1.2 beta").
bool ParseVersionNumbers(const std::u16string &text, uint16_t numbers[4], std::string &why) {
  size_t at = 0;
  for (int count = 0; count < 4; ++count) {
    if (at >= text.size() || text[at] < u'0' || text[at] > u'9') {
      why = count == 0 ? "does not begin with a number" : "has a dot not followed by a number";
      return false;
    }
    uint32_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
      value = value * 10 + (text[at] - u'0');
      if (value > 0xFFFF) {
        why = "has a number above 65535";
        return false;
      }
    }
    numbers[count] = static_cast<uint16_t>(value);
    if (at >= text.size() || text[at] != u'.')
      return true;
    ++at;
  }
  why = "has more than four numbers";
  return false;
}

void PutVersion(Bytes &fixed, size_t at, const uint16_t numbers[4]) {
  PutU32(fixed, at, (static_cast<uint32_t>(numbers[0]) << 16) | numbers[1]);
  PutU32(fixed, at + 4, (static_cast<uint32_t>(numbers[2]) << 16) | numbers[3]);
}

void GetVersion(const Bytes &b, size_t at, uint16_t numbers[4]) {
  uint32_t high = U32(b, at), low = U32(b, at + 4);
  numbers[0] = static_cast<uint16_t>(high >> 16);
  numbers[1] = static_cast<uint16_t>(high);
  numbers[2] = static_cast<uint16_t>(low >> 16);
  numbers[3] = static_cast<uint16_t>(low);
}

} // namespace

std::vector<VersionEdit> ParseVersionEdits(const std::vector<NativeString> &arguments) {
  std::vector<VersionEdit> edits;
  std::string keyList;
  for (const char *key : VERSION_KEYS)
    keyList += std::string(keyList.empty() ? "" : ", ") + key;
  for (const NativeString &argument : arguments) {
    std::u16string text = ToUtf16(argument, "--version-info");
    size_t equals = text.find(u'=');
    if (equals == std::u16string::npos)
      Fail("--version-info takes KEY=VALUE, not \"" + Utf16ToUtf8(text) + "\"");
    VersionEdit edit{text.substr(0, equals), text.substr(equals + 1)};
    const std::string key = Utf16ToUtf8(edit.key);
    if (std::none_of(std::begin(VERSION_KEYS), std::end(VERSION_KEYS),
                     [&](const char *known) { return key == known; }))
      Fail("unknown version key \"" + key + "\" (--version-info); the keys are " + keyList);
    for (const VersionEdit &earlier : edits)
      if (earlier.key == edit.key)
        Fail("the version key " + key + " is given twice");
    if (edit.value.size() > VERSION_VALUE_MAX_UNITS)
      Fail("the value of " + key + " (--version-info) is too long: " + std::to_string(edit.value.size()) +
           " UTF-16 units; at most " + std::to_string(VERSION_VALUE_MAX_UNITS));
    uint16_t numbers[4];
    std::string why;
    if ((key == "FileVersion" || key == "ProductVersion") && !ParseVersionNumbers(edit.value, numbers, why))
      Fail("the " + key + " \"" + Utf16ToUtf8(edit.value) + "\" " + why +
           "; it must begin with one to four numbers separated by dots, such as 2.1.0.7");
    edits.push_back(std::move(edit));
  }
  return edits;
}

Bytes RewriteVersionResource(const Bytes &resource, const std::vector<VersionEdit> &edits) {
  Node root = ReadRoot(resource);
  Bytes fixed = Slice(resource, root.valueStart, root.valueStart + FIXED_PART_SIZE);
  for (const VersionEdit &edit : edits) {
    uint16_t numbers[4] = {};
    std::string why;
    if (edit.key == u"FileVersion" && ParseVersionNumbers(edit.value, numbers, why))
      PutVersion(fixed, FIXED_FILE_VERSION, numbers);
    if (edit.key == u"ProductVersion" && ParseVersionNumbers(edit.value, numbers, why))
      PutVersion(fixed, FIXED_PRODUCT_VERSION, numbers);
  }
  std::vector<Bytes> rootChildren;
  bool anyTable = false;
  for (const Node &child : root.children) {
    if (child.key != u"StringFileInfo") {
      rootChildren.push_back(Slice(resource, child.start, child.end));
      continue;
    }
    std::vector<Bytes> tables;
    for (const Node &table : child.children) {
      anyTable = true;
      // Keys keep their places; a key the table lacks is added behind the others.
      std::vector<VersionEdit> strings;
      for (const Node &s : table.children)
        strings.push_back({s.key, TextValue(resource, s)});
      for (const VersionEdit &edit : edits) {
        auto same = std::find_if(strings.begin(), strings.end(), [&](auto &s) { return s.key == edit.key; });
        if (same != strings.end())
          same->value = edit.value;
        else
          strings.push_back(edit);
      }
      std::vector<Bytes> nodes;
      for (const VersionEdit &s : strings)
        nodes.push_back(StringNode(s.key, s.value));
      tables.push_back(WriteNode(table.key, table.type, {}, 0, nodes));
    }
    rootChildren.push_back(WriteNode(child.key, child.type, {}, 0, tables));
  }
  if (!anyTable && !edits.empty())
    Fail("the stub's version resource has no string table to put the version texts in");
  return WriteNode(root.key, root.type, fixed, FIXED_PART_SIZE, rootChildren);
}

VersionSummary ReadVersionResource(const Bytes &resource) {
  Node root = ReadRoot(resource);
  VersionSummary summary;
  GetVersion(resource, root.valueStart + FIXED_FILE_VERSION, summary.fileVersion);
  GetVersion(resource, root.valueStart + FIXED_PRODUCT_VERSION, summary.productVersion);
  for (const Node &child : root.children) {
    if (child.key != u"StringFileInfo")
      continue;
    for (const Node &table : child.children) {
      std::vector<VersionEdit> strings;
      for (const Node &s : table.children)
        strings.push_back({s.key, TextValue(resource, s)});
      summary.tables.emplace_back(table.key, std::move(strings));
    }
  }
  return summary;
}

} // namespace mksfx
