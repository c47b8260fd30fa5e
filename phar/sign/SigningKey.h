// The private key that signs a written archive with an OpenSSL signature kind: read from the
// file the "k" option names, decrypted with the host's password when it is encrypted, and
// tried on a digest of the kind before the writer writes a byte, so that every refusal comes
// while the output is still empty. The key file's text, its bytes and the password are wiped
// as soon as the key is loaded; the system's copy of the key goes with the object.
#pragma once

#include <string>
#include <vector>

#include "archive/UpdateCallback.h"
#include "phar/format/SignatureKind.h"
#include "platform/PrivateKey.h"

// A key file is a few kilobytes of PEM at most (a 16384-bit RSA key takes 13).
constexpr size_t kPharMaxPrivateKeyFileSize = 0x10000;

class TPharSigningKey {
 public:
  // Raises the host's words for a missing or unreadable file, no private key in it, a
  // missing or wrong password, or a key this system cannot sign with.
  void Load(const std::wstring &file, const TPharSignatureKind &kind,
            const Tkav7zUpdateCallback &callback);
  // The signature of the digest, in the order PHP reads it. Raises when the key fails.
  std::vector<Byte> Sign(const TPharSignatureKind &kind, const Byte *digest) const;
  // Raises the host's words for a key mismatch unless the key's public half is `publicKey`
  // (a DER SubjectPublicKeyInfo; an empty one matches no key).
  void CheckPairsWith(const std::vector<Byte> &publicKey) const;

 private:
  platform::PrivateKey Key;
};
