/*
 * Parses a manifest from a byte source and writes one back as bytes. ParseManifest reads the
 * length field itself, then hands the source to a TFieldReader, which charges every read against
 * that length and remembers why one failed, so the caller needs only a bool per field and one
 * verdict at the end. The append functions write the fields in the order the reader takes them,
 * and the size functions count the same bytes without building them; a change to the record layout
 * has to reach all three.
 */
#include "phar/format/PharManifest.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "phar/format/Bytes.h"

namespace {
// Where the header's fields lie in its 10 bytes.
constexpr size_t kEntryCountAt = 0;
constexpr size_t kApiVersionAt = 4;
constexpr size_t kGlobalFlagsAt = 6;

// The reads of one parse, bounded by the length the manifest declares. A read that fails
// keeps why: past the declared length, or past the bytes there are.
class TFieldReader {
 public:
  TFieldReader(TPharByteSource &source, UInt32 length) noexcept : Source(source), Left(length) {}

  // The declared length is checked before the source, so a field that overruns both is reported as
  // kBadLength. A refused read takes nothing from the source or from Left.
  bool Fixed(Byte *out, UInt32 count) {
    if (count > Left) return Refuse(TPharManifestVerdict::kBadLength);
    if (!Source.Ensure(count)) return Refuse(TPharManifestVerdict::kCutShort);
    std::copy_n(Source.Data(), count, out);
    Source.Drop(count);
    Left -= count;
    return true;
  }
  bool UInt(UInt32 &value) {
    Byte bytes[4];
    if (!Fixed(bytes, 4)) return false;
    value = GetUi32(bytes);
    return true;
  }
  // A u32 length followed by that many bytes.
  bool ReadPharString(std::string &out) {
    UInt32 length = 0;
    if (!UInt(length)) return false;
    // Checked before Take, so a length read from the file never asks for a string larger than what
    // is left of the manifest.
    if (length > Left) return Refuse(TPharManifestVerdict::kBadLength);
    if (!Source.Take(out, length)) return Refuse(TPharManifestVerdict::kCutShort);
    Left -= length;
    return true;
  }
  bool Entry(TPharManifestEntry &entry) {
    Byte fields[kPharEntryFieldsSize];
    if (!ReadPharString(entry.Name) || !Fixed(fields, kPharEntryFieldsSize)) return false;
    entry.Size = GetUi32(fields);
    entry.Time = GetUi32(fields + 4);
    entry.PackSize = GetUi32(fields + 8);
    entry.CRC = GetUi32(fields + 12);
    entry.Flags = GetUi32(fields + 16);
    return ReadPharString(entry.Metadata);
  }
  UInt32 Remaining() const noexcept { return Left; }
  TPharManifestVerdict Why() const noexcept { return Verdict; }

 private:
  bool Refuse(TPharManifestVerdict why) noexcept {
    Verdict = why;
    return false;
  }

  TPharByteSource &Source;
  UInt32 Left;
  TPharManifestVerdict Verdict = TPharManifestVerdict::kParsed;
};

void AppendPharString(std::string &out, const std::string &s) {
  AppendUi32(out, static_cast<UInt32>(s.size()));
  out += s;
}
}  // namespace

UInt32 TPharManifestHeader::EntryCount() const noexcept { return GetUi32(Bytes + kEntryCountAt); }
// Big-endian, unlike the fields on both sides of it: the bytes 0x11 0x10 read as 0x1110.
UInt16 TPharManifestHeader::ApiVersion() const noexcept { return GetBe16(Bytes + kApiVersionAt); }
UInt32 TPharManifestHeader::GlobalFlags() const noexcept { return GetUi32(Bytes + kGlobalFlagsAt); }
void TPharManifestHeader::SetEntryCount(UInt32 count) noexcept {
  SetUi32(Bytes + kEntryCountAt, count);
}
void TPharManifestHeader::SetApiVersion(UInt16 version) noexcept {
  SetBe16(Bytes + kApiVersionAt, version);
}
void TPharManifestHeader::SetGlobalFlags(UInt32 flags) noexcept {
  SetUi32(Bytes + kGlobalFlagsAt, flags);
}

// A buffer may hold more than 32 bits can count, so the answer stops at the largest UInt32; Ensure
// and Take compare with the full size instead.
UInt32 TPharMemorySource::Held() const noexcept {
  return static_cast<UInt32>(std::min<size_t>(Left, std::numeric_limits<UInt32>::max()));
}

bool TPharMemorySource::Take(std::string &out, UInt32 count) {
  if (Left < count) return false;
  out.assign(reinterpret_cast<const char *>(Front), count);
  Drop(count);
  return true;
}

TPharManifestVerdict ParseManifest(TPharByteSource &source, const TPharManifestRules &rules,
                                   TPharManifest &manifest) {
  using V = TPharManifestVerdict;
  // Only the entries would pile up in a reused manifest; the header and strings are overwritten as
  // they are read, and SpareBytes is set on success alone.
  manifest.Entries.clear();
  if (!source.Ensure(4)) return V::kCutShort;
  const UInt32 length = GetUi32(source.Data());
  source.Drop(4);
  // PHP's cap; and a manifest that the file does not hold is no manifest.
  if (length > kPharMaxManifestSize) return V::kOverCap;
  // By name, the records that a file cut short still holds are read for the open's listing,
  // no further than the file goes.
  const bool cut = length > rules.Available;
  if (cut && rules.ByContent) return V::kCutShort;
  // In a cut file the reader is bounded by the bytes available, not by the declared length, so its
  // kBadLength really means the file ended; this turns it into kCutShort.
  auto refused = [cut](const TFieldReader &reader) { return cut ? V::kCutShort : reader.Why(); };

  // The cast is exact: when cut is true, Available is below a 32-bit length.
  TFieldReader reader(source, cut ? static_cast<UInt32>(rules.Available) : length);
  if (!reader.Fixed(manifest.Header.Bytes, kPharManifestHeaderSize)) return refused(reader);
  // The mask drops the last digit: 0x0FFF becomes 0x0FF0 and is refused, 0x1000 passes.
  if (rules.ByContent && (manifest.Header.ApiVersion() & 0xFFF0) < kMinReadApiVersion)
    return V::kOldApiVersion;
  if (!reader.ReadPharString(manifest.Alias) || !reader.ReadPharString(manifest.Metadata))
    return refused(reader);

  // Each record takes at least 28 bytes, which bounds what a hostile count can reserve.
  const UInt32 count = manifest.Header.EntryCount();
  // With 100 bytes remaining, 3 records of 28 bytes fit. By content a count of 4 is refused here;
  // by name it only limits the reservation, and the loop reads until a record fails.
  const UInt32 fits = reader.Remaining() / kPharMinEntryRecordSize;
  if (rules.ByContent && count > fits) return V::kTooManyEntries;
  manifest.Entries.reserve(std::min(count, fits));
  // A huge count cannot keep this running, since each round uses up at least 28 bytes or returns.
  for (UInt32 i = 0; i < count; ++i) {
    TPharManifestEntry &entry = manifest.Entries.emplace_back();
    if (!reader.Entry(entry)) {
      // Drops the half-read record, so that Entries holds complete ones only.
      manifest.Entries.pop_back();
      return refused(reader);
    }
  }
  // All counted records may lie within the available bytes and the manifest still be cut, because
  // its declared length runs past them.
  if (cut) return V::kCutShort;
  // Left unread: the entry data starts after the declared length whatever these hold.
  manifest.SpareBytes = reader.Remaining();
  return V::kParsed;
}

std::wstring_view ManifestVerdictText(TPharManifestVerdict verdict) noexcept {
  switch (verdict) {
    case TPharManifestVerdict::kParsed: return L"parsed";
    case TPharManifestVerdict::kCutShort: return L"cut short by the end of the file";
    case TPharManifestVerdict::kOverCap: return L"longer than PHP's cap of 100 MiB";
    case TPharManifestVerdict::kOldApiVersion: return L"of an API version PHP does not read";
    case TPharManifestVerdict::kTooManyEntries: return L"counting more entries than it can hold";
    case TPharManifestVerdict::kBadLength: return L"longer than the length it declares";
  }
  return L"";
}

UInt64 EntryRecordSize(const TPharManifestEntry &entry) noexcept {
  // The 28 bytes already include both length fields, so a 9-byte name without metadata makes 37.
  // The sum is done in 64 bits, as two long strings could pass 32.
  return kPharMinEntryRecordSize + UInt64{entry.Name.size()} + entry.Metadata.size();
}

UInt64 ManifestStartSize(UInt64 aliasSize, UInt64 metadataSize) noexcept {
  // The 8 is the two length fields of alias and metadata; with both empty the result is 18.
  return kPharManifestHeaderSize + 8 + aliasSize + metadataSize;
}

UInt64 ManifestLength(const TPharManifest &manifest) noexcept {
  UInt64 length =
      ManifestStartSize(manifest.Alias.size(), manifest.Metadata.size()) + manifest.SpareBytes;
  for (const TPharManifestEntry &entry : manifest.Entries) length += EntryRecordSize(entry);
  return length;
}

void AppendManifestStart(std::string &out, const TPharManifestHeader &header,
                         const std::string &alias, const std::string &metadata) {
  out.append(reinterpret_cast<const char *>(header.Bytes), kPharManifestHeaderSize);
  AppendPharString(out, alias);
  AppendPharString(out, metadata);
}

// The order must stay that of TFieldReader::Entry: name, five fixed fields, metadata.
void AppendEntryRecord(std::string &out, const TPharManifestEntry &entry) {
  AppendPharString(out, entry.Name);
  AppendUi32(out, entry.Size);
  AppendUi32(out, entry.Time);
  AppendUi32(out, entry.PackSize);
  AppendUi32(out, entry.CRC);
  AppendUi32(out, entry.Flags);
  AppendPharString(out, entry.Metadata);
}

std::string SerializeManifest(const TPharManifest &manifest) {
  std::string out;
  // The length does not count its own four bytes: an empty manifest with one spare byte declares
  // 19 and takes 23. The total must fit the 32-bit field.
  AppendUi32(out, static_cast<UInt32>(ManifestLength(manifest)));
  // The header goes out as it stands, so its entry count must already match Entries.
  AppendManifestStart(out, manifest.Header, manifest.Alias, manifest.Metadata);
  for (const TPharManifestEntry &entry : manifest.Entries) AppendEntryRecord(out, entry);
  // Parsing keeps only the number of spare bytes, so whatever they held is written back as zeros.
  out.append(manifest.SpareBytes, '\0');
  return out;
}
