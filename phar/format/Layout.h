// The PHAR file layout: stub, manifest, entry data, optional signature trailer.
//
// The format has no leading magic. A file is a PHP script (the stub) ended by
// "__HALT_COMPILER();", optionally followed by " ?>" and a line end; the manifest starts at
// the first byte that is not part of that suffix. The suffix is matched byte by byte, so the
// manifest length's low byte can be taken for part of it: 0x20 after a bare terminator, CR or
// LF after " ?>" alone (PHP's default stub ends that way). PHP avoids the second case by
// ending such a manifest with one 0x00 byte, counted in the length. A stub that ends in the
// full " ?>\r\n" is safe from both.
//
// The signature trailer is found from the end of the file, never from the end of the entry
// data, and its digest covers every byte in front of it.
#pragma once

#include <cstddef>
#include <string_view>

#include "interfaces/Host.h"

// A file whose name does not mark it as a PHAR must show its terminator, with the suffix,
// within this many bytes from its start: one read of them decides such a file.
constexpr UInt32 kPharStubSearchSize = 0x100000;
// PHP refuses a longer manifest.
constexpr UInt32 kPharMaxManifestSize = 100 * 0x100000;
constexpr UInt32 kPharSignatureFlag = 0x00010000;
// "GBMB" read as a little-endian 32-bit value.
constexpr UInt32 kPharSignatureMagic = 0x424D4247;
// Type code and magic at the very end of a signed file.
constexpr UInt32 kPharTrailerSize = 8;

// Entry count, API version, global flags: the fixed start of the manifest after its length.
constexpr UInt32 kPharManifestHeaderSize = 10;
// Size, time, compressed size, CRC, flags: the fixed part of an entry record after its name.
constexpr UInt32 kPharEntryFieldsSize = 20;
// Name length, the fixed fields and the metadata length.
constexpr UInt32 kPharMinEntryRecordSize = 28;

constexpr UInt32 kPharPermissionMask = 0x000001FF;

// The name under which the stub is listed as the archive's first item. When an update keeps
// no stub item, an item of that name (an old entry or the host's file) supplies the stub.
constexpr std::string_view kPharStubEntryName = "_STUB_";

// Entry times are Unix seconds; the host's are FILETIMEs, 100-nanosecond units since
// 1601-01-01 UTC. The Unix epoch as a FILETIME:
constexpr UInt64 kUnixEpochFileTime = 116444736000000000ull;
constexpr UInt64 kFileTimeTicksPerSecond = 10000000ull;
// 0 is no time: PHP writes it for every entry it adds. The field holds no time before
// 1970 or after 2106-02-07 06:28:15 UTC; such a time is stored as the nearest it holds.
constexpr UInt32 kPharNoTime = 0;
constexpr UInt32 kPharEarliestTime = 1;
constexpr UInt32 kPharLatestTime = 0xFFFFFFFFu;
// The compression kind of an entry (CompressionKind.h).
constexpr UInt32 kPharCompressionMask = 0x0000F000;
inline bool IsCompressed(UInt32 flags) noexcept { return (flags & kPharCompressionMask) != 0; }

// The API version a new archive carries, in stored byte order.
constexpr Byte kPharNewApiVersion[2] = {0x11, 0x00};

constexpr std::string_view kPharHaltCompiler = "__HALT_COMPILER();";
// How a stub we build ends.
constexpr std::string_view StubTerminator = "__HALT_COMPILER(); ?>\r\n";
// The stub of a new archive that brings none of its own.
constexpr std::string_view DefaultStub = "<?php\r\n__HALT_COMPILER(); ?>\r\n";

// The terminator with the longest suffix a reader takes as part of the stub, " ?>" and a
// pair of line ends.
constexpr size_t kPharStubEndMaxSize = 23;
// What a search through pieces keeps of one piece for the next.
constexpr size_t kPharStubSearchOverlap = kPharStubEndMaxSize - 1;

enum TStubSearchResult : int {
  kStubNotFound = 0,
  kStubFound = 1,
};

// Searches `size` bytes for the first terminator. On kStubFound, `terminatorOffset` is where
// it starts and `stubLength` counts the bytes up to the end of the stub: the terminator and
// the part of the suffix that is there. The outputs are 0 otherwise.
//
// `last` tells that nothing follows the bytes. In a piece that is not the last, a terminator
// counts only where its longest suffix fits: a search that moves on by the piece's size less
// kPharStubSearchOverlap bytes finds the same first terminator as one over the whole file.
[[nodiscard]] TStubSearchResult FindStubEndInPiece(const Byte *data, size_t size, bool last,
                                                   UInt32 &terminatorOffset,
                                                   UInt32 &stubLength) noexcept;
// The whole of a small stub in memory.
[[nodiscard]] inline TStubSearchResult FindStubEnd(const Byte *data, size_t size,
                                                   UInt32 &terminatorOffset,
                                                   UInt32 &stubLength) noexcept {
  return FindStubEndInPiece(data, size, true, terminatorOffset, stubLength);
}

// Signature type codes the code names; each kind's row is in SignatureKind.h.
enum : UInt32 {
  kPharSignatureMD5 = 1,
  kPharSignatureSHA1 = 2,
  kPharSignatureSHA256 = 3,
  kPharSignatureSHA512 = 4,
  kPharSignatureOpenSSL = 0x10,
  kPharSignatureOpenSSLSHA256 = 0x11,
  kPharSignatureOpenSSLSHA512 = 0x12,
};

// The API version as shown to the host: the four nibbles read as decimal digits when all of
// them are digits, else the raw 16-bit value.
UInt32 ApiVersionNumber(Byte b0, Byte b1) noexcept;
