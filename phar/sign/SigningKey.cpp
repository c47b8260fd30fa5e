/*
 * Turns a PEM key file into a key that can sign archive digests, and turns each failure on the way
 * into a raised host error. Load runs the stages in order: file text, DER bytes, password if
 * needed, system key, trial signature. Sign and CheckPairsWith work on the key that Load leaves in
 * the object, so Load has to come first.
 */
#include "phar/sign/SigningKey.h"

#include "platform/HostErrors.h"
#include "utils/Errors.h"
#include "utils/Pem.h"

namespace {

// Wipes what it holds when the load ends, however it ends.
struct TSecrets {
  std::string Text;
  std::vector<Byte> Der;
  std::string Password;
  ~TSecrets() {
    platform::Wipe(Text);
    platform::Wipe(Der);
    platform::Wipe(Password);
  }
};

// Called only for a result other than Loaded; whatever has no case of its own is reported as no
// private key.
HRESULT LoadRefusal(platform::PrivateKeyLoad load) {
  switch (load) {
    case platform::PrivateKeyLoad::NeedsPassphrase: return platform::kPassphraseMissingError;
    case platform::PrivateKeyLoad::WrongPassphrase: return platform::kPassphraseWrongError;
    case platform::PrivateKeyLoad::EllipticCurveUnsupported:
    case platform::PrivateKeyLoad::EncryptionUnsupported: return platform::kNotSupportedError;
    default: return platform::kNoPrivateKeyError;
  }
}

}  // namespace

void TPharSigningKey::Load(const std::wstring &file, const TPharSignatureKind &kind,
                           const Tkav7zUpdateCallback &callback) {
  TSecrets secrets;
  switch (platform::ReadKeyFile(file, kPharMaxPrivateKeyFileSize, secrets.Text)) {
    case platform::KeyFileRead::Read: break;
    case platform::KeyFileRead::Missing: RaiseOleSysError(platform::kKeyFileMissingError);
    case platform::KeyFileRead::Unreadable: RaiseOleSysError(platform::kKeyFileUnreadableError);
    case platform::KeyFileRead::TooLong: RaiseOleSysError(platform::kNoPrivateKeyError);
  }
  platform::PrivateKeyFormat format = platform::PrivateKeyFormat::Pkcs8;
  switch (DecodePemPrivateKey(secrets.Text, secrets.Der, format)) {
    case TPemPrivateKey::kPrivateKey: break;
    // The old PEM encryption (DES or AES over an MD5-derived key) is left to OpenSSL's
    // conversion to PKCS #8, which both platforms' readers take.
    case TPemPrivateKey::kOldEncryption: RaiseOleSysError(platform::kNotSupportedError);
    default: RaiseOleSysError(platform::kNoPrivateKeyError);
  }
  // The DER bytes now carry the key, so the text is gone before the host is asked for a password.
  platform::Wipe(secrets.Text);
  // The host is asked only when the key is encrypted. If it gives no password, a null pointer goes
  // to the key's Load, which keeps that apart from an empty password.
  const bool withPassword = format == platform::PrivateKeyFormat::EncryptedPkcs8 &&
                            callback.GetPassword(secrets.Password);
  const platform::PrivateKeyLoad load = Key.Load(format, secrets.Der.data(), secrets.Der.size(),
                                                 withPassword ? &secrets.Password : nullptr);
  if (load != platform::PrivateKeyLoad::Loaded) RaiseOleSysError(LoadRefusal(load));
  // A key too small for the digest (512-bit RSA and SHA-512) fails here, not at the end.
  const std::vector<Byte> trial(kind.DigestSize, 0);
  // The trial signature is dropped; only Sign's raise matters. A 512-bit RSA key has a 64-byte
  // modulus, which a SHA-512 digest fills before any padding.
  Sign(kind, trial.data());
}

void TPharSigningKey::CheckPairsWith(const std::vector<Byte> &publicKey) const {
  std::vector<Byte> own;
  // The comparison is byte for byte, so both sides must be the same DER encoding. A failed export
  // of the own key counts as a mismatch.
  if (publicKey.empty() || !Key.PublicKeyInfo(own) || own != publicKey)
    RaiseOleSysError(platform::kKeyMismatchError);
}

std::vector<Byte> TPharSigningKey::Sign(const TPharSignatureKind &kind, const Byte *digest) const {
  std::vector<Byte> signature;
  // The digest must hold kind.DigestSize bytes. An empty signature is refused like a failed call,
  // so callers never receive one.
  if (!Key.SignDigest(kind.Digest, digest, kind.DigestSize, signature) || signature.empty())
    RaiseOleSysError(platform::kKeyCannotSignError);
  return signature;
}
