// OpenSSL signatures of a PHAR, as PHP's Phar::OPENSSL, OPENSSL_SHA256 and OPENSSL_SHA512
// make them: the trailer is [signature][u32 signature length][u32 type]["GBMB"], and the
// signature is the private key's over every byte in front of it, with SHA-1, SHA-256 or
// SHA-512 (the key kinds of SignatureKind.h). PHP verifies it with the PEM public key in "<archive>.pubkey" beside the archive
// (utils/Pem.h says which PEM it takes), which the host hands out through its volume callback;
// a key pinned by the "pk" option is read from its file the same way.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Host.h"
#include "platform/PublicKey.h"

// Signature length, type and magic.
constexpr UInt32 kPharOpenSSLTrailerSize = 12;
// No RSA key comes near this (a 16384-bit key signs in 2 KiB); a longer length is damage.
constexpr UInt32 kPharMaxOpenSSLSignatureSize = 0x10000;
// A key file is a few hundred bytes of PEM; anything this long is not one.
constexpr UInt32 kPharMaxPublicKeyFileSize = 0x10000;
constexpr const wchar_t *kPharPublicKeySuffix = L".pubkey";

// True when a signature of `length` bytes fits in a file of `fileSize` bytes with its
// trailer, and is not longer than any real key makes.
bool IsPlausibleOpenSSLSignatureLength(UInt32 length, UInt64 fileSize) noexcept;

struct TPharPublicKey {
  // kUnreadable: the host handed the file out but it failed to read; kNotPem: no public-key
  // block (or a file too long to be one); kUnusable: a block whose key this system cannot use.
  enum State { kMissing, kUnreadable, kNotPem, kUnusable, kLoaded };
  State KeyState = kMissing;
  // "<archive>.pubkey", or the pinned key file as the option names it; empty when the host
  // names no archive.
  std::wstring FileName;
  platform::PublicKey Key;
  // The loaded key as a DER SubjectPublicKeyInfo (as `openssl pkey -pubin -outform DER`
  // writes it), which tells two keys apart and gives the key's fingerprint; empty when no
  // key is loaded or the system cannot export it.
  std::vector<Byte> KeyInfo;

  // The file is there, whatever it holds: PHP then requires an OpenSSL signature.
  bool Present() const noexcept { return KeyState != kMissing; }
};

// Asks the open callback's volume side for the key file beside the archive and loads it.
// The host's S_FALSE (and a host without files beside the archive) means there is none; a
// failure to hand out the file, as for one that cannot be opened, makes it unreadable. Raises
// on running out of memory, and on the host's cancel.
void ReadNeighbourPublicKey(IArchiveOpenCallback *callback, TPharPublicKey &key);

// Reads the key file `path` (as the host names it, relative to the current folder) and loads
// it as the neighbour key is loaded. Raises only on running out of memory.
void ReadPinnedPublicKey(const std::wstring &path, TPharPublicKey &key);
