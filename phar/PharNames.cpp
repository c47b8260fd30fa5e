/*
 * Brings the names of entries into one accepted form and picks a name for the stub that no entry
 * gets in the way of. NormalizePharName strips what is harmless and then refuses the rest by byte
 * and by segment. StubItemName compares names with ASCII case folded and tries two fixed names
 * before numbered ones.
 */
#include "phar/PharNames.h"

#include <string_view>
#include <unordered_set>

#include "phar/Layout.h"
#include "utils/Utf8.h"

namespace {
bool IsDots(std::string_view segment) {
  return !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
}

bool HasRefusedByte(std::string_view name) {
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20 without
    // this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '\\' || c == '*') return true;
  }
  return false;
}

bool HasRefusedSegment(std::string_view name) {
  const bool single = name.find('/') == std::string_view::npos;
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('/', begin);
    const std::string_view segment =
        name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // An empty segment comes from "a//b", or from a slash still at either end.
    if (segment.empty() || segment == "." || segment == "..") return true;
    // A lone "..." reads back; inside a path PHP's iteration fails on it.
    if (!single && IsDots(segment)) return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}
}  // namespace

// Changes `name` only when it is accepted. A directory "/./a/b/" loses its last slash, its first
// slash and "./", and gets one slash back: "a/b/". Only one leading slash goes, so "//a" is
// refused for its empty segment.
TPharNameCheck NormalizePharName(std::string &name, bool isDirectory) {
  if (!IsValidUtf8(name)) return TPharNameCheck::kNotUtf8;
  std::string_view path = name;
  if (isDirectory && !path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (path.size() > 2 && path.substr(0, 2) == "./") path.remove_prefix(2);
  if (path.empty() || HasRefusedByte(path) || HasRefusedSegment(path) ||
      path.substr(0, 5) == ".phar")
    return TPharNameCheck::kInvalid;
  std::string normalized(path);
  if (isDirectory) normalized += '/';
  name = std::move(normalized);
  return TPharNameCheck::kAccepted;
}

namespace {
// File systems that ignore the letter case (Windows, macOS) would put "_stub_" where "_STUB_"
// goes.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char &c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}
}  // namespace

std::string StubItemName(const Tkav7zPharFile *items, size_t count) {
  // What the entries take on disk: their names and folders, and the names of files, which
  // no path may pass through.
  std::unordered_set<std::string> taken;
  std::unordered_set<std::string> files;
  for (size_t i = 0; i < count; ++i) {
    const Tkav7zPharFile &item = items[i];
    if (item.IsStub) continue;
    std::string name = Folded(item.Name);
    const bool directory = !name.empty() && name.back() == '/';
    // Without its slash, a folder entry "a/" matches the "a" taken from a path such as "a/b".
    if (directory) name.pop_back();
    // "A/B/c.txt" takes "a", "a/b" and, below, "a/b/c.txt"; only the last is also a file.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      taken.insert(name.substr(0, slash));
    if (!directory) files.insert(name);
    taken.insert(std::move(name));
  }
  // A candidate fails if one of its parent folders is a file, or if it is itself an entry or a
  // folder.
  auto isFree = [&](std::string_view candidate) {
    const std::string folded = Folded(candidate);
    for (size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1))
      if (files.count(folded.substr(0, slash)) != 0) return false;
    return taken.count(folded) == 0;
  };
  if (isFree(kPharStubEntryName)) return std::string(kPharStubEntryName);
  if (isFree(kPharStubAlternativeName)) return std::string(kPharStubAlternativeName);
  for (unsigned n = 1;; ++n) {
    std::string candidate = std::string(kPharStubEntryName) + "." + std::to_string(n);
    if (isFree(candidate)) return candidate;
  }
}
