// The metadata reader alone (PhpSerialized.h), over arbitrary bytes: the first byte chooses
// small bounds of depth and shown text (so that both are reached), the rest is the metadata.
// Whatever the bytes, the reading must end where it says, the same with and without the
// tree, show nothing unprintable and no more than its bound, and keep its classes distinct;
// what the host shows of it (PharMetadata.h) must come out of it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "phar/inspect/PharMetadata.h"
#include "phar/inspect/PhpSerialized.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return -1;
  TPhpSerializedLimits limits;
  limits.MaxDepth = 1 + (data[0] & 0x0F);
  limits.MaxTextUnits = 8 + 16 * (data[0] >> 4);
  limits.MaxClasses = 1 + (data[0] & 3);
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

  const TPhpSerializedTree tree = ReadPhpSerialized(bytes, limits);
  const TPhpSerializedTree bare = ReadPhpSerialized(bytes, limits, false);
  Check(tree.Status == bare.Status, "status without the tree", static_cast<int>(tree.Status),
        static_cast<int>(bare.Status));
  Check(tree.StoppedAt == bare.StoppedAt && tree.Classes == bare.Classes &&
            tree.MoreClasses == bare.MoreClasses && tree.MayHoldMoreObjects == bare.MayHoldMoreObjects,
        "the reading without the tree differs");
  Check(bare.Text.empty(), "a tree made without being asked for");
  Check(tree.StoppedAt <= bytes.size(), "stopped past the end", static_cast<long long>(tree.StoppedAt));
  const bool decoded = tree.Status == TPhpSerializedStatus::kDecoded;
  if (decoded) Check(tree.StoppedAt == bytes.size() && !tree.Text.empty(), "decoded short");
  else Check(tree.Text.empty(), "a tree of what did not decode");
  if (decoded) Check(!tree.MayHoldMoreObjects, "a decoded value with unread objects");
  const size_t mark = std::wstring(L" ... [cut: first  characters shown]").size() + 20;
  Check(tree.Text.size() <= limits.MaxTextUnits + mark, "text past its bound",
        static_cast<long long>(tree.Text.size()));
  for (wchar_t c : tree.Text) Check(c >= 0x20 && c != 0x7F, "an unprintable unit", c);
  Check(tree.Classes.size() <= limits.MaxClasses, "too many classes kept");
  for (size_t i = 0; i < tree.Classes.size(); ++i) {
    Check(!tree.Classes[i].empty(), "an empty class name");
    Check(std::count(tree.Classes.begin(), tree.Classes.end(), tree.Classes[i]) == 1,
          "a class kept twice");
    Check(bytes.find(tree.Classes[i]) != std::string::npos, "a class that is not in the input");
  }
  // The host's view: a comment for any metadata, and a warning exactly when objects are named.
  const std::wstring comment = MetadataCommentText(bytes);
  Check(comment.empty() == bytes.empty(), "comment of metadata");
  std::vector<Tkav7zPharFile> items(2);
  items[0].IsStub = true;
  items[1].Metadata = bytes;
  const TPhpSerializedTree defaults = ReadPhpSerialized(bytes, {}, false);
  const std::wstring warning = MetadataObjectsWarning("", items);
  Check(warning.empty() == (defaults.Classes.empty() && !defaults.MayHoldMoreObjects),
        "warning of objects");
  Check(MetadataObjectsText(bytes).empty() == warning.empty(), "objects of the entry");
  return 0;
}
