// The host's binary interface: base types, the COM-style interfaces in their slot order,
// their identifiers and the numbers the host uses. Windows takes the system's own base
// types; POSIX declares records of the same layout (PROPVARIANT is 16 bytes there).
#pragma once

#include <cstddef>
#include <cstdint>

using Byte = std::uint8_t;
using Int16 = std::int16_t;
using UInt16 = std::uint16_t;
using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleauto.h>
#include <propidl.h>
#define KAV_STDCALL __stdcall
#define KAV_EXPORT extern "C" __declspec(dllexport)
#else
#define KAV_STDCALL
#define KAV_EXPORT extern "C" __attribute__((visibility("default")))

using HRESULT = Int32;
using SCODE = Int32;
using ULONG = UInt32;
using PROPID = UInt32;
using VARTYPE = UInt16;
using VARIANT_BOOL = Int16;
using BSTR = wchar_t *;
using DATE = double;

struct FILETIME {
  UInt32 dwLowDateTime;
  UInt32 dwHighDateTime;
};

struct GUID {
  UInt32 Data1;
  UInt16 Data2;
  UInt16 Data3;
  Byte Data4[8];
};
using IID = GUID;
using REFIID = const GUID &;
using REFGUID = const GUID &;

union LARGE_INTEGER {
  struct {
    UInt32 LowPart;
    Int32 HighPart;
  };
  Int64 QuadPart;
};
union ULARGE_INTEGER {
  struct {
    UInt32 LowPart;
    UInt32 HighPart;
  };
  UInt64 QuadPart;
};
union CY {
  struct {
    UInt32 Lo;
    Int32 Hi;
  };
  Int64 int64;
};

struct PROPVARIANT {
  VARTYPE vt;
  UInt16 wReserved1;
  UInt16 wReserved2;
  UInt16 wReserved3;
  union {
    char cVal;
    Byte bVal;
    Int16 iVal;
    UInt16 uiVal;
    Int32 lVal;
    UInt32 ulVal;
    Int32 intVal;
    UInt32 uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    FILETIME filetime;
    GUID *puuid;
    BSTR bstrVal;
    char *pszVal;
    wchar_t *pwszVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16, "the POSIX host passes 16-byte PROPVARIANT records");

enum : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
  VT_BSTR = 8, VT_ERROR = 10, VT_BOOL = 11, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19,
  VT_I8 = 20, VT_UI8 = 21, VT_LPSTR = 30, VT_LPWSTR = 31, VT_FILETIME = 64, VT_CLSID = 72
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// IUnknown: no destructor, so the slots are exactly the three below.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
#endif

static_assert(sizeof(GUID) == 16);

// The origins of a stream's Seek.
enum : UInt32 {
  kSeekSet = 0,
  kSeekCurrent = 1,
  kSeekEnd = 2,
};

constexpr HRESULT kS_OK = 0;
constexpr HRESULT kS_FALSE = 1;
constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kE_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT kE_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kE_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kE_CANCELLED = static_cast<HRESULT>(0x800704C7u);

constexpr HRESULT HResultFromWin32(UInt32 code) {
  return code == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// Host identifiers: {23170F69-40C1-278A-0000-00GG00SS0000}.
constexpr GUID HostIid(Byte group, Byte sub) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}
constexpr GUID kIidIUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#ifndef _WIN32
// The Windows headers bring their own comparison of identifiers.
inline bool operator==(const GUID &a, const GUID &b) noexcept {
  const Byte *x = reinterpret_cast<const Byte *>(&a);
  const Byte *y = reinterpret_cast<const Byte *>(&b);
  for (int i = 0; i < 16; ++i)
    if (x[i] != y[i]) return false;
  return true;
}
#endif

// Every interface names its identifier and the interface it extends, so that one object
// can answer for the whole chain (IInStream also answers ISequentialInStream).
#define KAV_INTERFACE(Name, Base, ...)               \
  struct Name : public Base {                        \
    using BaseInterface = Base;                      \
    static constexpr GUID iid = __VA_ARGS__;

#define KAV_INTERFACE_END };

#define KAV_METHOD(Result, Name) virtual Result KAV_STDCALL Name
#define KAV_PURE = 0

KAV_INTERFACE(IProgress, IUnknown, HostIid(0x00, 0x05))
  KAV_METHOD(HRESULT, SetTotal)(UInt64 total) KAV_PURE;
  KAV_METHOD(HRESULT, SetCompleted)(const UInt64 *completed) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ISequentialInStream, IUnknown, HostIid(0x03, 0x01))
  KAV_METHOD(HRESULT, Read)(void *data, UInt32 size, UInt32 *processed) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ISequentialOutStream, IUnknown, HostIid(0x03, 0x02))
  KAV_METHOD(HRESULT, Write)(const void *data, UInt32 size, UInt32 *processed) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IInStream, ISequentialInStream, HostIid(0x03, 0x03))
  KAV_METHOD(HRESULT, Seek)(Int64 offset, UInt32 origin, UInt64 *newPosition) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IOutStream, ISequentialOutStream, HostIid(0x03, 0x04))
  KAV_METHOD(HRESULT, Seek)(Int64 offset, UInt32 origin, UInt64 *newPosition) KAV_PURE;
  KAV_METHOD(HRESULT, SetSize)(UInt64 newSize) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IStreamGetSize, IUnknown, HostIid(0x03, 0x06))
  KAV_METHOD(HRESULT, GetSize)(UInt64 *size) KAV_PURE;
KAV_INTERFACE_END

// The host's coders. CreateDecoder and CreateEncoder of the host's catalogue hand out
// ICompressCoder only (any other identifier is refused with E_NOINTERFACE); the others below
// are reached from it through QueryInterface. Code answers S_FALSE for damaged data.
KAV_INTERFACE(ICompressProgressInfo, IUnknown, HostIid(0x04, 0x04))
  KAV_METHOD(HRESULT, SetRatioInfo)(const UInt64 *inSize, const UInt64 *outSize) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressCoder, IUnknown, HostIid(0x04, 0x05))
  KAV_METHOD(HRESULT, Code)(ISequentialInStream *in, ISequentialOutStream *out,
                            const UInt64 *inSize, const UInt64 *outSize,
                            ICompressProgressInfo *progress) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressSetCoderProperties, IUnknown, HostIid(0x04, 0x20))
  KAV_METHOD(HRESULT, SetCoderProperties)(const PROPID *ids, const PROPVARIANT *values,
                                          UInt32 count) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressGetInStreamProcessedSize, IUnknown, HostIid(0x04, 0x24))
  KAV_METHOD(HRESULT, GetInStreamProcessedSize)(UInt64 *size) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressSetCoderMt, IUnknown, HostIid(0x04, 0x25))
  KAV_METHOD(HRESULT, SetNumberOfThreads)(UInt32 count) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressSetFinishMode, IUnknown, HostIid(0x04, 0x26))
  KAV_METHOD(HRESULT, SetFinishMode)(UInt32 finishMode) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ICompressCodecsInfo, IUnknown, HostIid(0x04, 0x60))
  KAV_METHOD(HRESULT, GetNumMethods)(UInt32 *count) KAV_PURE;
  KAV_METHOD(HRESULT, GetProperty)(UInt32 index, PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, CreateDecoder)(UInt32 index, const GUID *iid, void **coder) KAV_PURE;
  KAV_METHOD(HRESULT, CreateEncoder)(UInt32 index, const GUID *iid, void **coder) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ISetCompressCodecsInfo, IUnknown, HostIid(0x04, 0x61))
  KAV_METHOD(HRESULT, SetCompressCodecsInfo)(ICompressCodecsInfo *info) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IHasher, IUnknown, HostIid(0x04, 0xC0))
  KAV_METHOD(void, Init)() KAV_PURE;
  KAV_METHOD(void, Update)(const void *data, UInt32 size) KAV_PURE;
  KAV_METHOD(void, Final)(Byte *digest) KAV_PURE;
  KAV_METHOD(UInt32, GetDigestSize)() KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IHashers, IUnknown, HostIid(0x04, 0xC1))
  KAV_METHOD(UInt32, GetNumHashers)() KAV_PURE;
  KAV_METHOD(HRESULT, GetHasherProp)(UInt32 index, PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, CreateHasher)(UInt32 index, IHasher **hasher) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(ISetProperties, IUnknown, HostIid(0x06, 0x03))
  KAV_METHOD(HRESULT, SetProperties)(const wchar_t *const *names, const PROPVARIANT *values,
                                     UInt32 count) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveOpenCallback, IUnknown, HostIid(0x06, 0x10))
  KAV_METHOD(HRESULT, SetTotal)(const UInt64 *files, const UInt64 *bytes) KAV_PURE;
  KAV_METHOD(HRESULT, SetCompleted)(const UInt64 *files, const UInt64 *bytes) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveExtractCallback, IProgress, HostIid(0x06, 0x20))
  KAV_METHOD(HRESULT, GetStream)(UInt32 index, ISequentialOutStream **out, Int32 askMode) KAV_PURE;
  KAV_METHOD(HRESULT, PrepareOperation)(Int32 askMode) KAV_PURE;
  KAV_METHOD(HRESULT, SetOperationResult)(Int32 result) KAV_PURE;
KAV_INTERFACE_END

// A result of the extraction that belongs to no item (index type 0, no index), which the
// host counts and prints as an item's: the end of an archive read in one pass.
namespace ExtractEventIndexType {
constexpr UInt32 kNoIndex = 0;
}

KAV_INTERFACE(IArchiveExtractCallbackMessage2, IUnknown, HostIid(0x06, 0x22))
  KAV_METHOD(HRESULT, ReportExtractResult)(UInt32 indexType, UInt32 index, Int32 result) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveOpenVolumeCallback, IUnknown, HostIid(0x06, 0x30))
  KAV_METHOD(HRESULT, GetProperty)(PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, GetStream)(const wchar_t *name, IInStream **in) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IInArchiveGetStream, IUnknown, HostIid(0x06, 0x40))
  KAV_METHOD(HRESULT, GetStream)(UInt32 index, ISequentialInStream **stream) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IInArchive, IUnknown, HostIid(0x06, 0x60))
  KAV_METHOD(HRESULT, Open)(IInStream *stream, const UInt64 *maxCheckStartPosition,
                            IArchiveOpenCallback *callback) KAV_PURE;
  KAV_METHOD(HRESULT, Close)() KAV_PURE;
  KAV_METHOD(HRESULT, GetNumberOfItems)(UInt32 *count) KAV_PURE;
  KAV_METHOD(HRESULT, GetProperty)(UInt32 index, PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, Extract)(const UInt32 *indices, UInt32 count, Int32 testMode,
                               IArchiveExtractCallback *callback) KAV_PURE;
  KAV_METHOD(HRESULT, GetArchiveProperty)(PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, GetNumberOfProperties)(UInt32 *count) KAV_PURE;
  KAV_METHOD(HRESULT, GetPropertyInfo)(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type) KAV_PURE;
  KAV_METHOD(HRESULT, GetNumberOfArchiveProperties)(UInt32 *count) KAV_PURE;
  KAV_METHOD(HRESULT, GetArchivePropertyInfo)(UInt32 index, BSTR *name, PROPID *id,
                                              VARTYPE *type) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveOpenSeq, IUnknown, HostIid(0x06, 0x61))
  KAV_METHOD(HRESULT, OpenSeq)(ISequentialInStream *stream) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveGetRawProps, IUnknown, HostIid(0x06, 0x70))
  KAV_METHOD(HRESULT, GetParent)(UInt32 index, UInt32 *parent, UInt32 *parentType) KAV_PURE;
  KAV_METHOD(HRESULT, GetRawProp)(UInt32 index, PROPID id, const void **data, UInt32 *size,
                                  UInt32 *propType) KAV_PURE;
  KAV_METHOD(HRESULT, GetNumRawProps)(UInt32 *count) KAV_PURE;
  KAV_METHOD(HRESULT, GetRawPropInfo)(UInt32 index, BSTR *name, PROPID *id) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IArchiveUpdateCallback, IProgress, HostIid(0x06, 0x80))
  KAV_METHOD(HRESULT, GetUpdateItemInfo)(UInt32 index, Int32 *newData, Int32 *newProps,
                                         UInt32 *indexInArchive) KAV_PURE;
  KAV_METHOD(HRESULT, GetProperty)(UInt32 index, PROPID id, PROPVARIANT *value) KAV_PURE;
  KAV_METHOD(HRESULT, GetStream)(UInt32 index, ISequentialInStream **in) KAV_PURE;
  KAV_METHOD(HRESULT, SetOperationResult)(Int32 result) KAV_PURE;
KAV_INTERFACE_END

// What the host's update callback also answers: each item's fate, reported as the host's
// own handlers report it, so that its -bb3 lines name the items kept from the old archive.
KAV_INTERFACE(IArchiveUpdateCallbackFile, IUnknown, HostIid(0x06, 0x83))
  KAV_METHOD(HRESULT, GetStream2)(UInt32 index, ISequentialInStream **in, UInt32 notifyOp) KAV_PURE;
  KAV_METHOD(HRESULT, ReportOperation)(UInt32 indexType, UInt32 index, UInt32 notifyOp) KAV_PURE;
KAV_INTERFACE_END

// Asked of the update callback for the password the user gave (7-Zip's -p); the host answers
// passwordIsDefined 0 when there is none.
KAV_INTERFACE(ICryptoGetTextPassword2, IUnknown, HostIid(0x05, 0x11))
  KAV_METHOD(HRESULT, CryptoGetTextPassword2)(Int32 *passwordIsDefined, BSTR *password) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(IOutArchive, IUnknown, HostIid(0x06, 0xA0))
  KAV_METHOD(HRESULT, UpdateItems)(ISequentialOutStream *out, UInt32 count,
                                   IArchiveUpdateCallback *callback) KAV_PURE;
  KAV_METHOD(HRESULT, GetFileTimeType)(UInt32 *type) KAV_PURE;
KAV_INTERFACE_END

#ifdef _WIN32
using IsArcFunction = UInt32(KAV_STDCALL *)(const Byte *data, size_t size);
#else
using IsArcFunction = UInt32 (*)(const Byte *data, size_t size);
#endif

// Property identifiers.
enum : PROPID {
  kpidNoProperty = 0, kpidPath = 3, kpidName = 4, kpidIsDir = 6, kpidSize = 7, kpidPackSize = 8,
  kpidAttrib = 9, kpidMTime = 12, kpidCRC = 19, kpidIsAnti = 21, kpidMethod = 22, kpidComment = 28,
  kpidUnpackVer = 33, kpidPhySize = 44, kpidPosixAttrib = 53,
  kpidError = 55, kpidVolumeName = 59, kpidIsAltStream = 63, kpidErrorType = 69,
  kpidErrorFlags = 71, kpidWarningFlags = 72, kpidWarning = 73, kpidReadOnly = 93,
  kpidUserDefined = 0x10000
};

// Method identifiers of the host's codec catalogue (its property 0, VT_UI8; property 1 is
// the name).
constexpr UInt64 kMethodCopy = 0;
constexpr UInt64 kMethodDeflate = 0x040108;
constexpr UInt64 kMethodBZip2 = 0x040202;
enum : PROPID { kMethodPropId = 0, kMethodPropName = 1 };

// Coder property identifiers (ICompressSetCoderProperties).
enum : PROPID {
  kCoderPropDictionarySize = 1, kCoderPropNumPasses = 11, kCoderPropAlgorithm = 12,
  kCoderPropNumThreads = 13, kCoderPropLevel = 15
};

// Handler description identifiers (GetHandlerProperty2).
enum : PROPID {
  kHandlerName = 0, kHandlerClassID = 1, kHandlerExtension = 2, kHandlerAddExtension = 3,
  kHandlerUpdate = 4, kHandlerKeepName = 5, kHandlerSignature = 6, kHandlerMultiSignature = 7,
  kHandlerSignatureOffset = 8, kHandlerAltStreams = 9, kHandlerNtSecure = 10, kHandlerFlags = 11,
  kHandlerTimeFlags = 12
};

namespace AskMode {
constexpr Int32 kExtract = 0;
constexpr Int32 kTest = 1;
constexpr Int32 kSkip = 2;
}  // namespace AskMode

namespace OperationResult {
constexpr Int32 kOK = 0;
constexpr Int32 kUnsupportedMethod = 1;
constexpr Int32 kDataError = 2;
constexpr Int32 kCRCError = 3;
constexpr Int32 kUnavailable = 4;
constexpr Int32 kUnexpectedEnd = 5;
}  // namespace OperationResult

// What IArchiveUpdateCallbackFile::ReportOperation says happens to an item, and which index
// names it (the host prints the item's name with the operation's mark: "=" for a copy).
namespace UpdateNotifyOp {
constexpr UInt32 kAdd = 0;
constexpr UInt32 kUpdate = 1;
constexpr UInt32 kAnalyze = 2;
constexpr UInt32 kReplicate = 3;
constexpr UInt32 kRepack = 4;
constexpr UInt32 kSkip = 5;
constexpr UInt32 kDelete = 6;
}  // namespace UpdateNotifyOp

namespace EventIndexType {
constexpr UInt32 kNoIndex = 0;
constexpr UInt32 kInArcIndex = 1;  // an item of the opened archive
constexpr UInt32 kBlockIndex = 2;
constexpr UInt32 kOutArcIndex = 3;  // an update index
}  // namespace EventIndexType

// IArchiveUpdateCallback::SetOperationResult, once for each item whose stream the handler
// asked for: the host counts these as the files it read.
namespace UpdateOperationResult {
constexpr Int32 kOK = 0;
}  // namespace UpdateOperationResult

// Item attributes (kpidAttrib) as Windows keeps them; an archive made on Unix carries the
// POSIX mode in the high half, marked by the Unix-extension flag.
constexpr UInt32 kWinAttribReadOnly = 0x01;
constexpr UInt32 kWinAttribDirectory = 0x10;
constexpr UInt32 kWinAttribUnixExtension = 0x8000;

// The count of IInArchive::Extract that asks for every item (the index list is then null).
constexpr UInt32 kAllItems = 0xFFFFFFFFu;

// Bits of the archive's error flags (and warning flags) as the host reads them: the bit
// numbers, and the masks they make.
constexpr Byte kErrorFlagBitHeadersError = 1;
constexpr Byte kErrorFlagBitUnexpectedEnd = 5;
constexpr Byte kErrorFlagBitDataAfterEnd = 6;
constexpr Byte kErrorFlagBitUnsupportedFeature = 8;
constexpr Byte kErrorFlagBitCrcError = 10;
constexpr UInt32 kErrorFlagHeadersError = 1u << kErrorFlagBitHeadersError;
constexpr UInt32 kErrorFlagCrcError = 1u << kErrorFlagBitCrcError;
