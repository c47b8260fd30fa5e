#include "phar/inspect/PharRequirements.h"

#include "phar/format/CompressionKind.h"
#include "phar/format/SignatureKind.h"

namespace {

// PHP's own Phar extension arrived with PHP 5.3; the OpenSSL signatures over SHA-256 and
// SHA-512 with PHP 8.1 (Phar::OPENSSL_SHA256, Phar::OPENSSL_SHA512).
constexpr const wchar_t *kBaseVersion = L"5.3";
constexpr const wchar_t *kOpenSSLSha2Version = L"8.1";

}  // namespace

std::wstring PharRequirementsText(UInt32 signatureType, const std::vector<Tkav7zPharFile> &items) {
  bool gz = false, bz2 = false;
  for (const Tkav7zPharFile &item : items) {
    if (item.IsStub) continue;
    const TPharCompressionClass c = CompressionClassOf(item.Flags);
    gz = gz || c == kPharDeflate;
    bz2 = bz2 || c == kPharBZip2;
  }
  const bool openssl = FindOpenSSLSignatureType(signatureType) != nullptr;
  const bool sha2 = signatureType == kPharSignatureOpenSSLSHA256 ||
                    signatureType == kPharSignatureOpenSSLSHA512;
  std::wstring text = L"PHP ";
  text += sha2 ? kOpenSSLSha2Version : kBaseVersion;
  text += L" or later with phar";
  // PHP refuses to open the archive without them: "zlib extension is required for gz
  // compressed .phar file", "bz2 extension is required for bzip2 compressed .phar file",
  // "openssl signature could not be verified".
  if (gz) text += L", zlib";
  if (bz2) text += L", bz2";
  if (openssl) text += L", openssl";
  return text;
}
