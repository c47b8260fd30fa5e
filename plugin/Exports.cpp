// The module's exported functions: the host learns the formats here and creates handlers.
#include "archive/Object.h"
#include "hashing/CodecsInfo.h"
#include "phar/PharArchive.h"
#include "platform/Platform.h"
#include "plugin/Registry.h"
#include "utils/Errors.h"

namespace {
// Load: the catalogue first, then the format list, in which PHAR is format 0; unload runs
// the other way round.
struct ModuleLifetime {
  ModuleLifetime() {
    GlobalCodecsInfo();
    ClearClassRegistries();
    RegisterArchiveClass(Tkav7zPharArchive::ClassInfo());
  }
  ~ModuleLifetime() {
    ClearClassRegistries();
    GlobalCodecsInfo().SetCodecsInfo(nullptr);
  }
} gModuleLifetime;

void SetText(PROPVARIANT *value, const std::wstring &text) {
  if (text.empty()) return;
  value->bstrVal = platform::AllocBstr(text);
  value->vt = VT_BSTR;
}

void SetBytes(PROPVARIANT *value, const void *bytes, UInt32 size) {
  value->bstrVal = platform::AllocBstrBytes(bytes, size);
  value->vt = VT_BSTR;
}

void SetBool(PROPVARIANT *value, bool b) {
  value->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  value->vt = VT_BOOL;
}

void SetUInt32(PROPVARIANT *value, UInt32 number) {
  value->ulVal = number;
  value->vt = VT_UI4;
}

constexpr UInt32 kModuleVersion = (1u << 16) | 0u;
}  // namespace

KAV_EXPORT HRESULT KAV_STDCALL GetNumberOfFormats(UInt32 *count) {
  return GuardHResult([&] {
    CheckPointer(count);
    *count = static_cast<UInt32>(ArchiveClasses().size());
    return kS_OK;
  });
}

KAV_EXPORT HRESULT KAV_STDCALL GetHandlerProperty2(UInt32 formatIndex, PROPID id,
                                                   PROPVARIANT *value) {
  return GuardHResult([&] {
    CheckPointer(value);
    value->vt = VT_EMPTY;
    const auto &formats = ArchiveClasses();
    if (formatIndex >= formats.size()) return kE_INVALIDARG;
    const Tkav7zArchiveClass &cls = *formats[formatIndex];
    switch (id) {
      case kHandlerName:
        SetText(value, cls.FormatName);
        break;
      case kHandlerClassID:
        SetBytes(value, &cls.ClassID, sizeof(GUID));
        break;
      case kHandlerExtension:
        SetText(value, cls.FormatExtension);
        break;
      case kHandlerAddExtension:
        SetText(value, cls.FormatAddExtension);
        break;
      case kHandlerUpdate:
        SetBool(value, cls.UpdateSupported);
        break;
      case kHandlerKeepName:
        SetBool(value, (cls.FormatFlags & 1) != 0);
        break;
      case kHandlerSignature:
        if (!cls.FormatSignature.empty())
          SetBytes(value, cls.FormatSignature.data(),
                   static_cast<UInt32>(cls.FormatSignature.size()));
        break;
      case kHandlerSignatureOffset:
        SetUInt32(value, cls.FormatSignatureOffset);
        break;
      case kHandlerAltStreams:
        SetBool(value, (cls.FormatFlags & 2) != 0);
        break;
      case kHandlerNtSecure:
        SetBool(value, (cls.FormatFlags & 4) != 0);
        break;
      case kHandlerFlags:
        SetUInt32(value, cls.FormatFlags);
        break;
      default:
        break;
    }
    return kS_OK;
  });
}

KAV_EXPORT HRESULT KAV_STDCALL GetIsArc(UInt32 formatIndex, IsArcFunction *isArc) {
  return GuardHResult([&] {
    CheckPointer(isArc);
    *isArc = nullptr;
    const auto &formats = ArchiveClasses();
    if (formatIndex >= formats.size()) return kE_INVALIDARG;
    *isArc = formats[formatIndex]->FormatIsArc;
    return kS_OK;
  });
}

KAV_EXPORT HRESULT KAV_STDCALL CreateObject(const GUID *classId, const GUID *iid, void **out) {
  return GuardHResult([&] {
    CheckPointer(out);
    *out = nullptr;
    CheckPointer(classId);
    CheckPointer(iid);
    HRESULT result = kE_NOINTERFACE;
    for (const Tkav7zObjectClass *cls : ObjectClasses()) {
      if (!(cls->ClassID == *classId)) continue;
      Tkav7zObject *object = cls->Create();
      // One reference while asking, so that an object nobody takes is destroyed at once.
      object->AddRefImpl();
      result = object->QueryInterfaceImpl(*iid, out);
      object->ReleaseImpl();
      if (result == kS_OK) break;
      *out = nullptr;
    }
    return result;
  });
}

KAV_EXPORT HRESULT KAV_STDCALL SetCodecs(ICompressCodecsInfo *info) {
  TkavRef<ICompressCodecsInfo> keep(info);
  GlobalCodecsInfo().SetCodecsInfo(info);
  return kS_OK;
}

// The Linux host refuses a module without this export; id 0 answers "interfaces without
// virtual destructors", id 1 the module version that `7z i` shows.
KAV_EXPORT HRESULT KAV_STDCALL GetModuleProp(PROPID id, PROPVARIANT *value) {
  return GuardHResult([&] {
    CheckPointer(value);
    value->vt = VT_EMPTY;
    if (id == 0) SetUInt32(value, 0);
    else if (id == 1) SetUInt32(value, kModuleVersion);
    return kS_OK;
  });
}
