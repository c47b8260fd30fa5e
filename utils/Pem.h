// The PEM text of a public key, read as PHP reads a key file (OpenSSL's PEM reader): blocks
// labelled "PUBLIC KEY" (an X.509 SubjectPublicKeyInfo, as `openssl rsa -pubout` writes it)
// or "RSA PUBLIC KEY" (PKCS #1, as `openssl rsa -RSAPublicKey_out` writes it). The text is
// read line by line, with LF or CR LF line ends, after a UTF-8 byte-order mark at its very
// start (Notepad's "UTF-8 with BOM"). A BEGIN line starts a line and ends the line, spaces
// and control characters after it aside; the block's data runs to the next line that starts
// with "-----END ", which must name the same label, and is base64 with white space anywhere.
// Other lines before, between and after blocks are ignored, and so are blocks of other labels.
#pragma once

#include <string_view>
#include <vector>

#include "platform/PublicKey.h"
#include "interfaces/Host.h"

struct TPemPublicKey {
  std::vector<Byte> Der;
  platform::PublicKeyFormat Format;
};

// The key blocks of the text whose base64 holds bytes, in their order. OpenSSL's reader goes
// on past a block it cannot decode as a key, so the first of them that loads as a key is the
// one PHP uses.
std::vector<TPemPublicKey> FindPemPublicKeys(std::string_view text);
