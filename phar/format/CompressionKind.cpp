#include "phar/format/CompressionKind.h"

#include <iterator>

#include "phar/format/Layout.h"

namespace {

constexpr TPharCompressionKind kKinds[] = {
    {0x0000, "Store", L"copy", kMethodCopy, {}, 0},
    {0x1000, "Deflate", L"deflate", kMethodDeflate, {}, UInt32{1} << 20},
    // The BZip2 decoder keeps a block of up to 900,000 symbols, four bytes each, and more.
    {0x2000, "BZip2", L"bzip2", kMethodBZip2, {}, UInt32{6} << 20},
    // Last: every value that no row above holds.
    {0, "Unknown", nullptr, kMethodCopy, {}, 0},
};
static_assert(std::size(kKinds) == kPharCompressionClassCount);

}  // namespace

std::span<const TPharCompressionKind> PharCompressionKinds() noexcept { return kKinds; }

const TPharCompressionKind &CompressionKind(TPharCompressionClass c) noexcept {
  if (c < kPharStore || c >= kPharCompressionClassCount) c = kPharUnknownCompression;
  return kKinds[c];
}

TPharCompressionClass CompressionClassOf(UInt32 flags) noexcept {
  const UInt32 value = flags & kPharCompressionMask;
  for (int c = kPharStore; c < kPharUnknownCompression; ++c)
    if (kKinds[c].Value == value) return static_cast<TPharCompressionClass>(c);
  return kPharUnknownCompression;
}

std::string_view CompressionClassName(TPharCompressionClass c) noexcept {
  return CompressionKind(c).Name;
}
