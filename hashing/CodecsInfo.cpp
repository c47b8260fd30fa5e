/*
 * Keeps the host's codec catalogue and turns numeric identifiers into hashers and coders by
 * walking its entries. SetCodecsInfo fills both references; the searches then ask the host afresh
 * on every call and cache nothing. The free functions try a handler's catalogue first and fall
 * back to the module-wide one.
 */
#include "hashing/CodecsInfo.h"

#include "utils/Errors.h"
#include "utils/PropVariant.h"

// Null empties both references. The hashers of the old catalogue are let go before the catalogue
// itself.
void Tkav7zCompressCodecsInfo::SetCodecsInfo(ICompressCodecsInfo *info) noexcept {
  Hashers.Reset();
  CodecsInfo.Reset();
  CodecsInfo = info;
  if (CodecsInfo) {
    IHashers *hashers = nullptr;
    // A catalogue without IHashers simply has no hashers.
    if (CodecsInfo->QueryInterface(IHashers::iid, reinterpret_cast<void **>(&hashers)) >= 0)
      Hashers.Attach(hashers);
  }
}

UInt32 Tkav7zCompressCodecsInfo::HasherCount() const {
  return Hashers ? Hashers->GetNumHashers() : 0;
}

// Needs a catalogue with hashers and an index below HasherCount; FindHasher's loop keeps to both,
// since the count is 0 without hashers.
UInt64 Tkav7zCompressCodecsInfo::GetHasherID(Int32 index) const {
  TkavOwnedPropVariant value;
  if (Hashers->GetHasherProp(static_cast<UInt32>(index), 0, value.Out()) != kS_OK) return 0;
  Int64 id = 0;
  const HRESULT converted = PropVariantToInt64(value.Get(), id);
  // Cleared before either result is checked, so a failed conversion raises only after the clearing
  // was tried.
  const HRESULT cleared = value.Clear();
  CheckHResult(converted);
  CheckHResult(cleared);
  return static_cast<UInt64>(id);
}

TkavRef<IHasher> Tkav7zCompressCodecsInfo::CreateHasher(Int32 index) const {
  TkavRef<IHasher> hasher;
  CheckHResult(Hashers->CreateHasher(static_cast<UInt32>(index), hasher.Out()));
  return hasher;
}

TkavRef<IHasher> Tkav7zCompressCodecsInfo::FindHasher(UInt64 id) const {
  UInt32 count = HasherCount();
  for (UInt32 i = 0; i < count; ++i)
    if (GetHasherID(static_cast<Int32>(i)) == id) return CreateHasher(static_cast<Int32>(i));
  return {};
}

TkavRef<ICompressCoder> Tkav7zCompressCodecsInfo::CreateCoder(UInt64 id, bool encoder) const {
  TkavRef<ICompressCoder> result;
  if (!CodecsInfo) return result;
  UInt32 count = 0;
  if (CodecsInfo->GetNumMethods(&count) != kS_OK) return result;
  for (UInt32 i = 0; i < count; ++i) {
    TkavOwnedPropVariant value;
    if (CodecsInfo->GetProperty(i, kMethodPropId, value.Out()) != kS_OK) continue;
    // The identifier may come as 64 or 32 bits: Deflate's 0x040108 matches as VT_UI8 or as VT_UI4,
    // while a value of another type does not match.
    const bool match = (value->vt == VT_UI8 && value->uhVal.QuadPart == id) ||
                       (value->vt == VT_UI4 && value->ulVal == id);
    CheckHResult(value.Clear());
    if (!match) continue;
    void *coder = nullptr;
    // An entry that offers only the other direction does not end the search.
    const HRESULT hr = encoder ? CodecsInfo->CreateEncoder(i, &ICompressCoder::iid, &coder)
                               : CodecsInfo->CreateDecoder(i, &ICompressCoder::iid, &coder);
    if (hr == kS_OK && coder != nullptr) {
      result.Attach(static_cast<ICompressCoder *>(coder));
      return result;
    }
    // Other failures move on to the next entry; lack of memory must not pass for a missing coder.
    if (hr == kE_OUTOFMEMORY) RaiseOleSysError(hr);
  }
  return result;
}

TkavRef<ICompressCoder> FindDecoder(const Tkav7zCompressCodecsInfo *codecs, UInt64 id) {
  if (codecs != nullptr)
    if (TkavRef<ICompressCoder> decoder = codecs->CreateDecoder(id)) return decoder;
  return GlobalCodecsInfo().CreateDecoder(id);
}

TkavRef<ICompressCoder> FindEncoder(const Tkav7zCompressCodecsInfo *codecs, UInt64 id) {
  if (codecs != nullptr)
    if (TkavRef<ICompressCoder> encoder = codecs->CreateEncoder(id)) return encoder;
  return GlobalCodecsInfo().CreateEncoder(id);
}

Tkav7zCompressCodecsInfo &GlobalCodecsInfo() {
  static Tkav7zCompressCodecsInfo global;
  return global;
}
