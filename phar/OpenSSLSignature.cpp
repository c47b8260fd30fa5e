/*
 * Fetches the public key stored beside an archive and bounds the signature length a trailer may
 * claim. The archive's name comes from the host's volume callback, and the suffixed name goes back
 * to it to open the key file. The text is then split into PEM blocks, and KeyState records the
 * step at which the lookup ended.
 */
#include "phar/OpenSSLSignature.h"

#include "phar/Layout.h"
#include "platform/Digest.h"
#include "utils/InterfacedObject.h"
#include "utils/Pem.h"
#include "utils/PropVariant.h"
#include "utils/StreamUtils.h"

namespace {

// The archive's file name as the host reports it; empty when it reports none.
std::wstring ArchiveFileName(IArchiveOpenVolumeCallback *volume) {
  TkavOwnedPropVariant value;
  std::wstring name;
  const HRESULT got = volume->GetProperty(kpidName, value.Out());
  if (got == kS_OK && value->vt == VT_BSTR && PropVariantToString(value.Get(), name) != kS_OK)
    name.clear();
  return name;
}

// The whole key file; the text stays longer than any key file when there is more of it.
bool ReadKeyFile(IInStream *stream, std::string &text) {
  if (stream->Seek(0, kSeekSet, nullptr) != kS_OK) return false;
  // One byte above the limit, so that a longer file fills the buffer and shows by its size that it
  // is too long.
  text.resize(kPharMaxPublicKeyFileSize + 1);
  UInt32 got = 0;
  const HRESULT hr = ReadFull(stream, text.data(), kPharMaxPublicKeyFileSize + 1, &got);
  // kS_FALSE is accepted too; the text is then cut to the bytes that arrived.
  if (hr != kS_OK && hr != kS_FALSE) return false;
  text.resize(got);
  return true;
}

}  // namespace

bool IsPlausibleOpenSSLSignatureLength(UInt32 length, UInt64 fileSize) noexcept {
  if (length == 0 || length > kPharMaxOpenSSLSignatureSize) return false;
  // The first test keeps the unsigned subtraction from wrapping. A file of 268 bytes has room for
  // a signature of at most 256.
  return fileSize >= kPharOpenSSLTrailerSize && length <= fileSize - kPharOpenSSLTrailerSize;
}

void ReadNeighbourPublicKey(IArchiveOpenCallback *callback, TPharPublicKey &key) {
  // Every early return below relies on this state. The file name, once set, stays even when the
  // host has no such file.
  key.KeyState = TPharPublicKey::kMissing;
  key.FileName.clear();
  if (callback == nullptr) return;
  TkavRef<IArchiveOpenCallback> open(callback);
  TkavRef<IArchiveOpenVolumeCallback> volume;
  if (open.QueryTo(volume) != kS_OK || !volume) return;
  const std::wstring name = ArchiveFileName(volume.Get());
  if (name.empty()) return;
  key.FileName = name + kPharPublicKeySuffix;

  TkavRef<IInStream> file;
  if (volume->GetStream(key.FileName.c_str(), file.Out()) != kS_OK || !file) return;
  std::string text;
  if (!ReadKeyFile(file.Get(), text)) {
    key.KeyState = TPharPublicKey::kUnreadable;
    return;
  }
  const std::vector<TPemPublicKey> blocks =
      text.size() > kPharMaxPublicKeyFileSize ? std::vector<TPemPublicKey>() : FindPemPublicKeys(text);
  if (blocks.empty()) {
    key.KeyState = TPharPublicKey::kNotPem;
    return;
  }
  // The first block that loads wins; the key is unusable only after all of them were refused.
  for (const TPemPublicKey &block : blocks) {
    if (key.Key.Load(block.Format, block.Der.data(), block.Der.size())) {
      key.KeyState = TPharPublicKey::kLoaded;
      return;
    }
  }
  key.KeyState = TPharPublicKey::kUnusable;
}
