// Builds PHAR archives byte by byte, so that a test shows exactly the bytes that matter:
// stub, manifest (length, header, alias, metadata, entry records), entry data, and an
// optional signature trailer. Every field the reader checks can be set to a wrong value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testhost/CodecCatalogue.h"
#include "testhost/Sha256.h"
#include "interfaces/Host.h"

namespace testhost {

struct TPharEntry {
  std::string Name;
  std::string Data;  // the bytes in the entry data region
  UInt32 Flags = 0x1A4;
  UInt32 Time = 0;
  std::string Metadata;
  // Defaults: the length of Data, and its CRC-32.
  std::optional<UInt32> Size, PackSize, Crc;
};

inline void PutU32(std::string &out, UInt32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The little-endian 32-bit number at `at`, as PutU32 writes it.
inline UInt32 U32At(const std::vector<Byte> &b, size_t at) {
  return static_cast<UInt32>(b[at]) | (static_cast<UInt32>(b[at + 1]) << 8) |
         (static_cast<UInt32>(b[at + 2]) << 16) | (static_cast<UInt32>(b[at + 3]) << 24);
}

inline void PutString(std::string &out, const std::string &s) {
  PutU32(out, static_cast<UInt32>(s.size()));
  out += s;
}

struct TPharBuilder {
  std::string Stub = "<?php __HALT_COMPILER(); ?>\r\n";
  Byte ApiVersion[2] = {0x11, 0x10};
  UInt32 GlobalFlags = 0;
  std::string Alias;
  std::string Metadata;
  std::vector<TPharEntry> Entries;
  // Bytes after the last record that the manifest length counts.
  std::string SpareManifestBytes;
  std::optional<UInt32> ManifestLength;
  std::optional<UInt32> EntryCount;
  // Bytes between the entry data and the signature trailer.
  std::string AfterData;

  // The trailer: the signature flag is set, and the digest is SHA-256 of everything in front
  // of it for type 3; other types take Digest (zeros of the type's size when not given).
  bool Signed = false;
  UInt32 SignatureType = 3;
  std::optional<std::vector<Byte>> Digest;
  std::string Magic = "GBMB";
  // OpenSSL types (0x10 to 0x12) store the signature's length after it; by default the
  // length of Digest.
  std::optional<UInt32> SignatureLength;

  TPharEntry &Add(std::string name, std::string data, UInt32 flags = 0x1A4, UInt32 time = 0) {
    TPharEntry e;
    e.Name = std::move(name);
    e.Data = std::move(data);
    e.Flags = flags;
    e.Time = time;
    Entries.push_back(std::move(e));
    return Entries.back();
  }

  // The manifest after its length field.
  std::string ManifestBody() const {
    std::string m;
    PutU32(m, EntryCount ? *EntryCount : static_cast<UInt32>(Entries.size()));
    m.push_back(static_cast<char>(ApiVersion[0]));
    m.push_back(static_cast<char>(ApiVersion[1]));
    PutU32(m, GlobalFlags | (Signed ? 0x00010000u : 0u));
    PutString(m, Alias);
    PutString(m, Metadata);
    for (const TPharEntry &e : Entries) {
      PutString(m, e.Name);
      PutU32(m, e.Size ? *e.Size : static_cast<UInt32>(e.Data.size()));
      PutU32(m, e.Time);
      PutU32(m, e.PackSize ? *e.PackSize : static_cast<UInt32>(e.Data.size()));
      PutU32(m, e.Crc ? *e.Crc : Crc32(e.Data.data(), e.Data.size()));
      PutU32(m, e.Flags);
      PutString(m, e.Metadata);
    }
    m += SpareManifestBytes;
    return m;
  }

  std::string BuildText() const {
    std::string body = ManifestBody();
    std::string out = Stub;
    PutU32(out, ManifestLength ? *ManifestLength : static_cast<UInt32>(body.size()));
    out += body;
    for (const TPharEntry &e : Entries) out += e.Data;
    out += AfterData;
    if (Signed) {
      std::vector<Byte> digest;
      if (Digest)
        digest = *Digest;
      else if (SignatureType == 3)
        digest = Sha256(out.data(), out.size());
      else
        digest.assign(DigestSizeOf(SignatureType), 0);
      out.append(digest.begin(), digest.end());
      if (SignatureType >= 0x10 && SignatureType <= 0x12)
        PutU32(out, SignatureLength ? *SignatureLength : static_cast<UInt32>(digest.size()));
      PutU32(out, SignatureType);
      out += Magic;
    }
    return out;
  }

  std::vector<Byte> Build() const {
    const std::string text = BuildText();
    return std::vector<Byte>(text.begin(), text.end());
  }

  static size_t DigestSizeOf(UInt32 type) {
    switch (type) {
      case 1: return 16;
      case 2: return 20;
      case 3: return 32;
      case 4: return 64;
      default: return 0;
    }
  }
};

}  // namespace testhost
