#include "phar/sign/OpenSSLSignature.h"

#include "phar/format/Layout.h"
#include "platform/Digest.h"
#include "platform/PrivateKey.h"
#include "utils/Errors.h"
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
  text.resize(kPharMaxPublicKeyFileSize + 1);
  UInt32 got = 0;
  const HRESULT hr = ReadFull(stream, text.data(), kPharMaxPublicKeyFileSize + 1, &got);
  if (hr != kS_OK && hr != kS_FALSE) return false;
  text.resize(got);
  return true;
}

// The first block that loads as a key, as PHP takes it; a text longer than any key file is
// none.
void LoadKeyText(const std::string &text, TPharPublicKey &key) {
  key.KeyInfo.clear();
  const std::vector<TPemPublicKey> blocks =
      text.size() > kPharMaxPublicKeyFileSize ? std::vector<TPemPublicKey>() : FindPemPublicKeys(text);
  if (blocks.empty()) {
    key.KeyState = TPharPublicKey::kNotPem;
    return;
  }
  for (const TPemPublicKey &block : blocks) {
    if (key.Key.Load(block.Format, block.Der.data(), block.Der.size())) {
      key.KeyState = TPharPublicKey::kLoaded;
      if (!key.Key.SubjectPublicKeyInfo(key.KeyInfo)) key.KeyInfo.clear();
      return;
    }
  }
  key.KeyState = TPharPublicKey::kUnusable;
}

}  // namespace

bool IsPlausibleOpenSSLSignatureLength(UInt32 length, UInt64 fileSize) noexcept {
  if (length == 0 || length > kPharMaxOpenSSLSignatureSize) return false;
  return fileSize >= kPharOpenSSLTrailerSize && length <= fileSize - kPharOpenSSLTrailerSize;
}

void ReadNeighbourPublicKey(IArchiveOpenCallback *callback, TPharPublicKey &key) {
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
  const HRESULT got = volume->GetStream(key.FileName.c_str(), file.Out());
  // The host answers S_FALSE for a file that is not there, and a failure for one it cannot
  // open: that one is there, and unreadable. A cancel is the host's answer to the open.
  if (got == kE_ABORT) RaiseOleSysError(got);
  if (got != kS_OK && got != kS_FALSE && got != kE_NOTIMPL) {
    key.KeyState = TPharPublicKey::kUnreadable;
    return;
  }
  if (got != kS_OK || !file) return;
  std::string text;
  if (!ReadKeyFile(file.Get(), text)) {
    key.KeyState = TPharPublicKey::kUnreadable;
    return;
  }
  LoadKeyText(text, key);
}

void ReadPinnedPublicKey(const std::wstring &path, TPharPublicKey &key) {
  key.KeyState = TPharPublicKey::kMissing;
  key.FileName = path;
  std::string text;
  switch (platform::ReadKeyFile(path, kPharMaxPublicKeyFileSize, text)) {
    case platform::KeyFileRead::Read: break;
    case platform::KeyFileRead::Missing: return;
    case platform::KeyFileRead::Unreadable: key.KeyState = TPharPublicKey::kUnreadable; return;
    case platform::KeyFileRead::TooLong: key.KeyState = TPharPublicKey::kNotPem; return;
  }
  LoadKeyText(text, key);
}
