// The PEM text of a public key, as `openssl rsa -pubout` and PHP's openssl_pkey_get_details
// write it: a "-----BEGIN PUBLIC KEY-----" line, the base64 of the DER SubjectPublicKeyInfo
// in lines, and "-----END PUBLIC KEY-----". Text before the first line and after the last
// is ignored, as OpenSSL's reader does; inside, only base64 and white space may appear.
#pragma once

#include <string_view>
#include <vector>

#include "plugin/Host.h"

// False, with `der` empty, when the text holds no well-formed public-key block.
[[nodiscard]] bool DecodePemPublicKey(std::string_view text, std::vector<Byte> &der);
