/*
 * Turns the raw metadata of an archive and its entries into host text by running the serialize()
 * reader in one of two ways. The comment asks for the shown tree and falls back to escaped bytes;
 * the two object texts ask for class names alone. The warning merges the names of the archive and
 * its entries into one short list without repeats.
 */
#include "phar/inspect/PharMetadata.h"

#include <algorithm>

#include "phar/inspect/PhpSerialized.h"
#include "utils/PrintableText.h"

namespace {

// Shown text past this is cut, tree or escaped bytes alike.
constexpr size_t kShownMetadataUnits = 4096;
// Class names the warning lists, whatever the archive holds.
constexpr size_t kWarnedClasses = 16;

const wchar_t *const kAndOthers = L", and others";
const wchar_t *const kMayHoldOthers = L"; more that could not be read may hold others";

// The false skips building the tree text, which the callers here do not use.
TPhpSerializedTree ReadClasses(const std::string &metadata) {
  TPhpSerializedLimits limits;
  limits.MaxClasses = kWarnedClasses;
  return ReadPhpSerialized(metadata, limits, false);
}

std::wstring ClassList(const std::vector<std::string> &classes) {
  std::wstring text;
  for (const std::string &name : classes) {
    if (!text.empty()) text += L", ";
    text += PhpClassNameText(name);
  }
  return text;
}

}  // namespace

std::wstring MetadataCommentText(const std::string &metadata) {
  if (metadata.empty()) return {};
  TPhpSerializedLimits limits;
  limits.MaxTextUnits = kShownMetadataUnits;
  TPhpSerializedTree tree = ReadPhpSerialized(metadata, limits);
  // The move is spelled out because returning a member of a local would copy it.
  if (tree.Status == TPhpSerializedStatus::kDecoded) return std::move(tree.Text);
  return PrintableText(metadata, kShownMetadataUnits);
}

std::wstring MetadataObjectsText(const std::string &metadata) {
  if (metadata.empty()) return {};
  const TPhpSerializedTree tree = ReadClasses(metadata);
  std::wstring text = ClassList(tree.Classes);
  if (tree.MoreClasses) text += kAndOthers;
  // kMayHoldOthers begins with a semicolon and so needs a list before it.
  if (tree.MayHoldMoreObjects)
    text += text.empty() ? L"none read, but what could not be read may hold some"
                         : kMayHoldOthers;
  return text;
}

std::wstring MetadataObjectsWarning(const std::string &archiveMetadata,
                                    const std::vector<Tkav7zPharFile> &items) {
  std::vector<std::string> classes;
  bool more = false, unread = false;
  // A repeated name is skipped before the size check, so only a 17th distinct class sets `more`.
  auto add = [&](const std::string &metadata) {
    if (metadata.empty()) return;
    const TPhpSerializedTree tree = ReadClasses(metadata);
    more = more || tree.MoreClasses;
    unread = unread || tree.MayHoldMoreObjects;
    for (const std::string &name : tree.Classes) {
      if (std::find(classes.begin(), classes.end(), name) != classes.end()) continue;
      if (classes.size() < kWarnedClasses)
        classes.push_back(name);
      else
        more = true;
    }
  };
  add(archiveMetadata);
  for (const Tkav7zPharFile &item : items) add(item.Metadata);
  // `more` needs no test: it is set only once 16 names were found.
  if (classes.empty() && !unread) return {};
  const std::wstring why =
      L" (PHP before 8.0 creates them, running their code, whenever it opens the archive)";
  if (classes.empty())
    return L"The metadata could not be read whole and may hold serialized PHP objects" + why;
  std::wstring text = L"The metadata holds serialized PHP objects" + why + L": " + ClassList(classes);
  if (more) text += kAndOthers;
  if (unread) text += kMayHoldOthers;
  return text;
}
