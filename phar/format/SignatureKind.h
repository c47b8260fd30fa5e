// The signature kinds of a PHAR, one row each: the type code in the trailer, the words of
// the "h" option, the method list's text, how the signature is made and checked. Every part
// of the handler that deals with a signature type reads it from here, so a new kind is a new
// row (and, where the host and the plug-in have none, its hasher).
//
// A digest kind stores the digest of every byte in front of it (Layout.h); a key kind stores
// a signature made with a private key over the same digest (OpenSSLSignature.h).
#pragma once

#include <span>
#include <string_view>

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "phar/format/Layout.h"
#include "platform/Digest.h"
#include "utils/InterfacedObject.h"

enum class TPharSigning {
  // The handler writes and checks the digest itself.
  kDigest,
  // OpenSSL's signature of the digest: checked with the public key beside the archive and
  // made with the private key the "k" option names; without that key an archive signed so
  // stays read-only.
  kPrivateKey,
};

struct TPharSignatureKind {
  UInt32 Code;
  // The "h" option's word, lower case.
  const wchar_t *OptionWord;
  // As appended to the archive's method list, leading space included.
  std::string_view MethodText;
  // The digest's size. A digest kind stores it as it is; a key kind signs it and stores the
  // signature with its length.
  UInt32 DigestSize;
  // The hasher of the digest that is stored or signed. MD5 and SHA-512 always come from the
  // plug-in's own hashers; SHA-1 and SHA-256 prefer the host's (the handler's catalogue
  // first, then the module's).
  TkavRef<IHasher> (*CreateHasher)(const Tkav7zCompressCodecsInfo *codecs);
  // The same digest in the platform's terms, for the key that signs or verifies it.
  platform::DigestAlgorithm Digest;
  TPharSigning Signing;
};

// The largest digest of any row (the table is checked against it when it compiles): a buffer
// of this size holds any kind's stored digest.
constexpr UInt32 kPharMaxDigestSize = 64;

std::span<const TPharSignatureKind> PharSignatureKinds() noexcept;

// The row for `type`, or none for a code the table does not know.
const TPharSignatureKind *FindSignatureType(UInt32 type) noexcept;
// The row of a key kind, or none (also for digest kinds).
const TPharSignatureKind *FindOpenSSLSignatureType(UInt32 type) noexcept;
// The digest's size in the trailer: 0 for every type that is not a digest kind.
UInt32 SignatureDigestSize(UInt32 type) noexcept;
// Empty for unknown types.
std::string_view SignatureMethodText(UInt32 type) noexcept;
// A digest kind: the writer produces it and the reader verifies it without a key.
inline bool IsVerifiableSignatureType(UInt32 type) noexcept { return SignatureDigestSize(type) != 0; }
// The writer can sign with this type: a digest kind, or a key kind when it has the key.
bool IsWritableSignatureType(UInt32 type, bool withKey) noexcept;

// The hasher of the type's digest; none for a type the table does not know.
TkavRef<IHasher> CreateSignatureHasher(UInt32 type, const Tkav7zCompressCodecsInfo *codecs);
