#include "phar/format/PharNames.h"

#include <string>
#include <string_view>
#include <vector>

#include "phar/format/Layout.h"
#include "utils/Utf8.h"

namespace {
bool IsDots(std::string_view segment) {
  return !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
}

bool HasRefusedByte(std::string_view name) {
  for (char c : name) {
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
    if (segment.empty() || segment == "." || segment == "..") return true;
    // A lone "..." reads back; inside a path PHP's iteration fails on it.
    if (!single && IsDots(segment)) return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}
}  // namespace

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
bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether the entry and a stub of that name would meet on disk: the same name, the entry
// below it as a folder, or the entry a file where the name needs a folder.
bool Clashes(std::string_view entry, std::string_view name) {
  const bool directory = !entry.empty() && entry.back() == '/';
  if (directory) entry.remove_suffix(1);
  if (entry.size() == name.size()) return EqualFolded(entry, name);
  if (entry.size() > name.size())
    return entry[name.size()] == '/' && EqualFolded(entry.substr(0, name.size()), name);
  return !directory && name[entry.size()] == '/' && EqualFolded(name.substr(0, entry.size()), entry);
}
}  // namespace

// One pass over the entries for "_STUB_", and more only in the rare archive that needs them.
std::string StubItemName(const Tkav7zPharFile *items, size_t count) {
  auto isFree = [&](std::string_view name) {
    for (size_t i = 0; i < count; ++i)
      if (!items[i].IsStub && Clashes(items[i].Name, name)) return false;
    return true;
  };
  if (isFree(kPharStubEntryName)) return std::string(kPharStubEntryName);
  if (isFree(kPharStubAlternativeName)) return std::string(kPharStubAlternativeName);
  // "_STUB_.N" for the least N that no entry's first segment takes: one of 1 to count + 1 is
  // free, found in one more pass, however many such names a hostile archive holds.
  std::vector<bool> taken(count + 2, false);
  const std::string_view prefix = "_stub_.";
  for (size_t i = 0; i < count; ++i) {
    if (items[i].IsStub) continue;
    std::string_view name = items[i].Name;
    name = name.substr(0, name.find('/'));
    if (name.size() <= prefix.size() || !EqualFolded(name.substr(0, prefix.size()), prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 19 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const unsigned long long n = std::stoull(std::string(digits));
    if (n < taken.size()) taken[n] = true;
  }
  size_t n = 1;
  while (taken[n]) ++n;
  return std::string(kPharStubEntryName) + "." + std::to_string(n);
}
