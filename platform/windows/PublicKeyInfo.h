// The public half of a CryptoAPI RSA key as a DER SubjectPublicKeyInfo, the form OpenSSL
// writes with `openssl pkey -pubout -outform DER`, for the public and the private key alike.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/Host.h"

namespace platform {

// `key` is an HCRYPTKEY of an RSA key. False when the provider cannot export it.
bool RsaPublicKeyInfo(std::uintptr_t key, std::vector<Byte> &der) noexcept;

}  // namespace platform
