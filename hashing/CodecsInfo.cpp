#include "hashing/CodecsInfo.h"

#include "utils/Errors.h"
#include "utils/PropVariant.h"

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

UInt64 Tkav7zCompressCodecsInfo::GetHasherID(Int32 index) const {
  PROPVARIANT value{};
  value.vt = VT_EMPTY;
  if (Hashers->GetHasherProp(static_cast<UInt32>(index), 0, &value) != kS_OK) return 0;
  Int64 id = 0;
  HRESULT converted;
  try {
    converted = PropVariantToInt64(value, id);
  } catch (...) {
    // Out of memory while reading a text identifier: the host's string is still ours.
    ClearPropVariant(value);
    throw;
  }
  HRESULT cleared = ClearPropVariant(value);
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

Tkav7zCompressCodecsInfo &GlobalCodecsInfo() {
  static Tkav7zCompressCodecsInfo global;
  return global;
}
