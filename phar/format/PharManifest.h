// The manifest of a PHAR as a value: its parse from bytes and its serialisation, with no
// host, stream or handler involved. The open parses a manifest and only then fills the
// handler's records from it; the writer builds the same bytes with the same encoders.
//
// Offsets of the 10 header bytes and of an entry record's fixed fields are known here and
// nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interfaces/Host.h"
#include "phar/format/Layout.h"

// Entry count, API version (most significant byte first, as stored) and global flags,
// kept as the 10 bytes the file holds.
struct TPharManifestHeader {
  Byte Bytes[kPharManifestHeaderSize] = {};

  UInt32 EntryCount() const noexcept;
  // The four digits as one 16-bit number, 0x1110 for 1.1.1.
  UInt16 ApiVersion() const noexcept;
  UInt32 GlobalFlags() const noexcept;
  void SetEntryCount(UInt32 count) noexcept;
  void SetApiVersion(UInt16 version) noexcept;
  void SetGlobalFlags(UInt32 flags) noexcept;

  bool operator==(const TPharManifestHeader &) const = default;
};

// What one entry record holds.
struct TPharManifestEntry {
  std::string Name;  // raw bytes as stored
  UInt32 Size = 0;
  UInt32 Time = 0;  // Unix seconds
  UInt32 PackSize = 0;
  UInt32 CRC = 0;
  UInt32 Flags = 0;
  std::string Metadata;  // as stored; never unserialized (PharMetadata.h shows it)

  bool operator==(const TPharManifestEntry &) const = default;
};

struct TPharManifest {
  TPharManifestHeader Header;
  std::string Alias;
  std::string Metadata;
  std::vector<TPharManifestEntry> Entries;
  // Bytes the length counts after the last record: PHP's writer adds one so that the length
  // never ends in a byte a reader would take for the stub's line end.
  UInt32 SpareBytes = 0;

  bool operator==(const TPharManifest &) const = default;
};

// Where the parser takes its bytes from: a window at the front of what is left, which can be
// made to hold more. A window far smaller than the manifest is enough, so a manifest of any
// size costs no more memory than the window and the strings it holds.
class TPharByteSource {
 public:
  virtual const Byte *Data() const noexcept = 0;
  virtual UInt32 Held() const noexcept = 0;
  virtual void Drop(UInt32 count) noexcept = 0;
  // Makes at least `count` bytes (a few dozen at most) held; false when the bytes end first.
  virtual bool Ensure(UInt32 count) = 0;
  // Takes `count` bytes into `out`, past the window where they do not fit it; false when the
  // bytes end first.
  virtual bool Take(std::string &out, UInt32 count) = 0;

 protected:
  ~TPharByteSource() = default;
};

// Bytes in memory as a source.
class TPharMemorySource final : public TPharByteSource {
 public:
  TPharMemorySource(const Byte *data, size_t size) noexcept : Front(data), Left(size) {}

  const Byte *Data() const noexcept override { return Front; }
  UInt32 Held() const noexcept override;
  void Drop(UInt32 count) noexcept override {
    Front += count;
    Left -= count;
  }
  bool Ensure(UInt32 count) override { return Left >= count; }
  bool Take(std::string &out, UInt32 count) override;

 private:
  const Byte *Front;
  size_t Left;
};

// PHP reads no archive older than API 1.0.0 (the last digit does not count).
constexpr UInt16 kMinReadApiVersion = 0x1000;

struct TPharManifestRules {
  // How many bytes follow the length field in the file: a longer manifest is not in it.
  UInt64 Available = ~UInt64{0};
  // For a file that only its content can show to be a PHAR: an API version PHP reads and an
  // entry count the manifest can hold, or it is none.
  bool ByContent = false;
};

// That the manifest parsed, or why it was refused.
enum class TPharManifestVerdict {
  kParsed,
  // The bytes end before the manifest does: inside the length field, before the length it
  // declares (as the rules' Available tells), or where a read came short.
  kCutShort,
  // A declared length over PHP's cap.
  kOverCap,
  // By content: an API version PHP does not read.
  kOldApiVersion,
  // By content: more entries counted than the declared length could hold.
  kTooManyEntries,
  // A field runs past the length the manifest declares: the length does not match the
  // records.
  kBadLength,
};

// Parses the manifest from its length field on. On a refusal `manifest` holds the fields
// and the entries read whole before it (Entries the complete records), nothing else of use,
// and the source stands anywhere; on kParsed the source stands after the last record,
// SpareBytes before the end of the manifest. Raises nothing but std::bad_alloc.
[[nodiscard]] TPharManifestVerdict ParseManifest(TPharByteSource &source,
                                                 const TPharManifestRules &rules,
                                                 TPharManifest &manifest);

// What a refusal means, for a text: "cut short", "over PHP's cap of 100 MiB", ...
std::wstring_view ManifestVerdictText(TPharManifestVerdict verdict) noexcept;

// The bytes of one record, as they follow each other in the manifest.
UInt64 EntryRecordSize(const TPharManifestEntry &entry) noexcept;
// The bytes in front of the first record after the length field: the header, the alias and
// the metadata with their lengths.
UInt64 ManifestStartSize(UInt64 aliasSize, UInt64 metadataSize) noexcept;
// The length field's value for a manifest: everything after that field.
UInt64 ManifestLength(const TPharManifest &manifest) noexcept;

// Appends the header, alias and metadata: what precedes the first record.
void AppendManifestStart(std::string &out, const TPharManifestHeader &header,
                         const std::string &alias, const std::string &metadata);
void AppendEntryRecord(std::string &out, const TPharManifestEntry &entry);
// The whole manifest, length field first and spare bytes (zeros) last. The writer streams the
// same pieces instead, for a manifest far larger than it wants in memory.
std::string SerializeManifest(const TPharManifest &manifest);
