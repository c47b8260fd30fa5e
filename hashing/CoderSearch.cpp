#include "hashing/CoderSearch.h"

#include "utils/Errors.h"
#include "utils/PropVariant.h"

namespace {
// The method identifier of catalogue entry `index`; false when the host does not answer it.
bool MethodId(ICompressCodecsInfo *info, UInt32 index, UInt64 &id) {
  PROPVARIANT value{};
  value.vt = VT_EMPTY;
  if (info->GetProperty(index, 0, &value) != kS_OK) return false;
  bool known = value.vt == VT_UI8 || value.vt == VT_UI4;
  id = value.vt == VT_UI8 ? value.uhVal.QuadPart : value.ulVal;
  CheckHResult(ClearPropVariant(value));
  return known;
}

TkavRef<ICompressCoder> FindEncoder(ICompressCodecsInfo *info, UInt64 methodId) {
  TkavRef<ICompressCoder> coder;
  if (info == nullptr) return coder;
  UInt32 count = 0;
  if (info->GetNumMethods(&count) != kS_OK) return coder;
  for (UInt32 i = 0; i < count; ++i) {
    UInt64 id = 0;
    if (!MethodId(info, i, id) || id != methodId) continue;
    void *object = nullptr;
    // A catalogue entry that offers no encoder (a decoder only) does not end the search.
    if (info->CreateEncoder(i, &ICompressCoder::iid, &object) == kS_OK && object != nullptr) {
      coder.Attach(static_cast<ICompressCoder *>(object));
      return coder;
    }
  }
  return coder;
}
}  // namespace

TkavRef<ICompressCoder> CreateHostEncoder(const Tkav7zCompressCodecsInfo &handlerCodecs,
                                          UInt64 methodId) {
  TkavRef<ICompressCoder> coder = FindEncoder(handlerCodecs.GetCodecsInfo(), methodId);
  if (!coder) coder = FindEncoder(GlobalCodecsInfo().GetCodecsInfo(), methodId);
  return coder;
}
