// PEM key files, read as PHP reads them (OpenSSL's PEM reader). The text is read line by
// line, with LF or CR LF line ends, after a UTF-8 byte-order mark at its very start
// (Notepad's "UTF-8 with BOM"). A BEGIN line starts a line and ends the line, spaces and
// control characters after it aside; the block's data runs to the next line that starts with
// "-----END ", which must name the same label, and is base64 with white space anywhere.
// Other lines before, between and after blocks are ignored, and so are blocks of labels
// other than the ones asked for.
#pragma once

#include <string_view>
#include <vector>

#include "platform/PrivateKey.h"
#include "platform/PublicKey.h"
#include "interfaces/Host.h"

// A public key: a block labelled "PUBLIC KEY" (an X.509 SubjectPublicKeyInfo, as `openssl rsa
// -pubout` writes it) or "RSA PUBLIC KEY" (PKCS #1, as `openssl rsa -RSAPublicKey_out`
// writes it).
struct TPemPublicKey {
  std::vector<Byte> Der;
  platform::PublicKeyFormat Format;
};

// The public-key blocks of the text whose base64 holds bytes, in their order. OpenSSL's
// reader goes on past a block it cannot decode as a key, so the first of them that loads as
// a key is the one PHP uses.
std::vector<TPemPublicKey> FindPemPublicKeys(std::string_view text);

// A private key file as OpenSSL writes it (and PHP's openssl_pkey_export): the first block
// labelled "PRIVATE KEY" (PKCS #8), "ENCRYPTED PRIVATE KEY" (PKCS #8 with a passphrase),
// "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC 1).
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
