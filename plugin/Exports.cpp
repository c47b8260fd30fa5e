// The module's exported functions: the host learns the formats here and creates handlers.
#include "archive/Object.h"
#include "hashing/CodecsInfo.h"
#include "phar/handler/PharArchive.h"
#include "platform/Platform.h"
#include "plugin/Registry.h"
#include "utils/Errors.h"
#include "utils/PropVariantSet.h"

namespace {
// Load: the catalogue first, then the format list, in which PHAR is format 0; unload runs
// the other way round.
struct ModuleLifetime {
  ModuleLifetime() {
    GlobalCodecsInfo();
    // Emptying the list first puts the class registered next at position 0, the index the host
    // will use for it.
    ClearClassRegistries();
    RegisterArchiveClass(Tkav7zPharArchive::ClassInfo());
  }
  ~ModuleLifetime() {
    ClearClassRegistries();
    GlobalCodecsInfo().SetCodecsInfo(nullptr);
  }
} gModuleLifetime;

// The upper 16 bits hold 1 and the lower 16 hold 0, so the host receives 65536.
constexpr UInt32 kModuleVersion = (1u << 16) | 0u;
}  // namespace

// The count bounds the formatIndex of the calls below: valid indexes run from 0 to count - 1.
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
    // Set before anything can return, so a refused index, an unknown id or an empty signature
    // leaves an empty value, not the caller's old contents. The last two still answer kS_OK.
    value->vt = VT_EMPTY;
    const auto &formats = ArchiveClasses();
    if (formatIndex >= formats.size()) return kE_INVALIDARG;
    const Tkav7zArchiveClass &cls = *formats[formatIndex];
    switch (id) {
      case kHandlerName:
        SetPropStringUnlessEmpty(*value, cls.FormatName);
        break;
      case kHandlerClassID:
        SetPropBytes(*value, &cls.ClassID, sizeof(GUID));
        break;
      case kHandlerExtension:
        SetPropStringUnlessEmpty(*value, cls.FormatExtension);
        break;
      case kHandlerAddExtension:
        SetPropStringUnlessEmpty(*value, cls.FormatAddExtension);
        break;
      case kHandlerUpdate:
        SetPropBool(*value, cls.UpdateSupported);
        break;
      case kHandlerKeepName:
        // Bits 0, 1 and 2 of FormatFlags are also answered one by one as booleans, next to the
        // whole word under kHandlerFlags. Flags of 5 give true here, false for kHandlerAltStreams
        // and true for kHandlerNtSecure.
        SetPropBool(*value, (cls.FormatFlags & 1) != 0);
        break;
      case kHandlerSignature:
        if (!cls.FormatSignature.empty())
          SetPropBytes(*value, cls.FormatSignature.data(),
                   static_cast<UInt32>(cls.FormatSignature.size()));
        break;
      case kHandlerSignatureOffset:
        SetPropUInt32(*value, cls.FormatSignatureOffset);
        break;
      case kHandlerAltStreams:
        SetPropBool(*value, (cls.FormatFlags & 2) != 0);
        break;
      case kHandlerNtSecure:
        SetPropBool(*value, (cls.FormatFlags & 4) != 0);
        break;
      case kHandlerFlags:
        SetPropUInt32(*value, cls.FormatFlags);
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
    // The index is unsigned, so one comparison is enough: with one class registered, 0 passes and
    // 1 is refused, with *isArc already null.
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
    // A class that matches the id but refuses the interface does not end the search; a later one
    // with the same id is still tried. If none succeeds, the last refusal is returned, or
    // kE_NOINTERFACE when no id matched.
    for (const Tkav7zObjectClass *cls : ObjectClasses()) {
      if (!(cls->ClassID == *classId)) continue;
      Tkav7zObject *object = cls->Create();
      // One reference while asking, so that an object nobody takes is destroyed at once.
      object->AddRefImpl();
      result = object->QueryInterfaceImpl(*iid, out);
      // Gives back the reference taken above. After a successful query the object lives on through
      // the reference the caller got in *out, so this must not come before the query.
      object->ReleaseImpl();
      if (result == kS_OK) break;
      *out = nullptr;
    }
    return result;
  });
}

KAV_EXPORT HRESULT KAV_STDCALL SetCodecs(ICompressCodecsInfo *info) {
  TkavRef<ICompressCodecsInfo> keep(info);
  // A null info is accepted and withdraws the catalogue, the same call the module makes at unload.
  GlobalCodecsInfo().SetCodecsInfo(info);
  return kS_OK;
}

// The Linux host refuses a module without this export; id 0 answers "interfaces without
// virtual destructors", id 1 the module version that `7z i` shows.
KAV_EXPORT HRESULT KAV_STDCALL GetModuleProp(PROPID id, PROPVARIANT *value) {
  return GuardHResult([&] {
    CheckPointer(value);
    // Ids other than 0 and 1 leave the value empty and still answer kS_OK.
    value->vt = VT_EMPTY;
    if (id == 0) SetPropUInt32(*value, 0);
    else if (id == 1) SetPropUInt32(*value, kModuleVersion);
    return kS_OK;
  });
}
