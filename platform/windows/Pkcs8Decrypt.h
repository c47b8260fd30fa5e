// An encrypted PKCS #8 key as OpenSSL writes it (PBES2: PBKDF2 with an HMAC of SHA-1 or
// SHA-2, and AES in CBC mode), decrypted with CNG into the PrivateKeyInfo it holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interfaces/Host.h"
#include "platform/PrivateKey.h"

namespace platform {

// Loaded with the PrivateKeyInfo in `info` (the caller's to wipe); NeedsPassphrase when
// `passphrase` (UTF-8) is null, WrongPassphrase when it does not decrypt the key,
// EncryptionUnsupported for other schemes (PBES1, scrypt, DES), Invalid for bytes that are
// no EncryptedPrivateKeyInfo.
PrivateKeyLoad DecryptPkcs8(const Byte *der, size_t size, const std::string *passphrase,
                            std::vector<Byte> &info) noexcept;

}  // namespace platform
