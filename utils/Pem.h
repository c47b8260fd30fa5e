// The PEM text of a public key, as PHP reads a key file: the first block labelled
// "PUBLIC KEY" (an X.509 SubjectPublicKeyInfo, as `openssl rsa -pubout` writes it) or
// "RSA PUBLIC KEY" (PKCS #1, as `openssl rsa -RSAPublicKey_out` writes it). The BEGIN line
// ends in a line end and the END line starts a line; between them only base64 and white
// space. Text before and after the block is ignored, as OpenSSL's reader does.
#pragma once

#include <string_view>
#include <vector>

#include "platform/PrivateKey.h"
#include "platform/PublicKey.h"
#include "interfaces/Host.h"

// False, with `der` empty, when the text holds no well-formed public-key block.
[[nodiscard]] bool DecodePemPublicKey(std::string_view text, std::vector<Byte> &der,
                                      platform::PublicKeyFormat &format);

// A private key file as OpenSSL writes it (and PHP's openssl_pkey_export): the first block
// labelled "PRIVATE KEY" (PKCS #8), "ENCRYPTED PRIVATE KEY" (PKCS #8 with a passphrase),
// "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC 1), read as the public-key blocks
// above are.
enum class TPemPrivateKey {
  kPrivateKey,
  // No private-key block, but a public key: the other half of the pair.
  kPublicKey,
  // A block encrypted in the old PEM way, with "Proc-Type" and "DEK-Info" header lines.
  kOldEncryption,
  // Neither: no block, or a malformed one.
  kNone,
};
TPemPrivateKey DecodePemPrivateKey(std::string_view text, std::vector<Byte> &der,
                                   platform::PrivateKeyFormat &format);
