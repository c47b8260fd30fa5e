/*
 * Plays the host's registry of coders and hashers for a plug-in. Both lists are addressed by
 * index: property calls describe an entry, and create calls check the entry before handing out an
 * object. A hasher goes through Init, Update and Final, gathering raw bytes when its listing has a
 * digest function and a running CRC when it has none. Created keeps a reference to each hasher, so
 * a test can read the counters after the plug-in has released it.
 */
#include "testhost/CodecCatalogue.h"

#include <array>
#include <cstring>

#include "testhost/HostBstr.h"

namespace testhost {

namespace {
const std::array<UInt32, 256> &CrcTable() {
  // A local static is built once, on first use, even when several threads arrive together.
  static const std::array<UInt32, 256> table = [] {
    std::array<UInt32, 256> t{};
    for (UInt32 i = 0; i < 256; ++i) {
      UInt32 c = i;
      // Bit-reflected CRC-32, one step for each bit of the index. For i = 128, seven shifts bring
      // c down to 1 and the eighth step gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}
constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);
}  // namespace

UInt32 Crc32(const void *data, size_t size, UInt32 crc) {
  const Byte *p = static_cast<const Byte *>(data);
  // The inversion here undoes the one at the end of an earlier call, so a result can be passed
  // back in as `crc` to continue over the next piece. The default 0 becomes the usual start value
  // 0xFFFFFFFF.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = CrcTable()[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void TCountingHasher::Init() {
  ++InitCalls;
  // One hasher can make several digests in turn; the call and byte counters are not reset with the
  // data.
  Pending.clear();
  Crc = 0;
}

void TCountingHasher::Update(const void *data, UInt32 size) {
  ++UpdateCalls;
  BytesHashed += size;
  // An empty update counts as a call, but its data pointer is never used and may be null.
  if (size == 0) return;
  if (Listing.Digest) {
    // The digest function takes all the data at once, so the pieces are kept until Final.
    const Byte *p = static_cast<const Byte *>(data);
    Pending.insert(Pending.end(), p, p + size);
  } else {
    Crc = Crc32(data, size, Crc);
  }
}

void TCountingHasher::Final(Byte *digest) {
  ++FinalCalls;
  if (Listing.Digest) {
    std::vector<Byte> d = Listing.Digest(Pending);
    // Cut or padded with zeros, so that exactly the announced number of bytes goes into the
    // caller's buffer.
    d.resize(Listing.DigestSize);
    std::memcpy(digest, d.data(), d.size());
  } else if (Listing.Id == kHostCrc32) {
    // Lowest byte first: 0xCBF43926 is written as 26 39 F4 CB. The second bound keeps a listing
    // with a shorter digest within its size.
    for (UInt32 i = 0; i < 4 && i < Listing.DigestSize; ++i) digest[i] = static_cast<Byte>(Crc >> (8 * i));
  } else {
    std::memset(digest, 0xA5, Listing.DigestSize);
  }
}

HRESULT TCodecCatalogue::GetNumMethods(UInt32 *count) {
  if (count == nullptr) return kE_POINTER;
  *count = static_cast<UInt32>(Methods.size());
  return kS_OK;
}

HRESULT TCodecCatalogue::GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) {
  ++CoderCalls;
  if (value == nullptr) return kE_POINTER;
  // An unknown property leaves this empty value and still succeeds. Earlier content is
  // overwritten, not freed, so the caller must pass a value that owns nothing.
  value->vt = VT_EMPTY;
  if (index >= Methods.size()) return kE_INVALIDARG;
  const TListedMethod &listed = Methods[index];
  switch (id) {
    case kMethodPropId:
      value->uhVal.QuadPart = listed.Id;
      value->vt = VT_UI8;
      break;
    case kMethodPropName:
      value->bstrVal = HostAllocBstr(listed.Name);
      value->vt = VT_BSTR;
      break;
    case 7:  // a decoder is there
    case 8:  // an encoder is there
      value->boolVal = (id == 7 ? listed.HasDecoder : listed.HasEncoder) ? VARIANT_TRUE : VARIANT_FALSE;
      value->vt = VT_BOOL;
      break;
    default:
      break;
  }
  return kS_OK;
}

HRESULT TCodecCatalogue::CreateCoder(UInt32 index, const GUID *iid, void **coder, bool encoder) {
  ++CoderCalls;
  if (coder == nullptr || iid == nullptr) return kE_POINTER;
  *coder = nullptr;
  if (index >= Methods.size()) return kE_INVALIDARG;
  const TListedMethod &listed = Methods[index];
  if (!(encoder ? listed.HasEncoder : listed.HasDecoder)) return kClassNotAvailable;
  // The real hosts hand out ICompressCoder and nothing else here.
  if (!(*iid == ICompressCoder::iid)) return kE_NOINTERFACE;
  // Comes after the checks of index, direction and interface, so a failure set by the test shows
  // only for a request that passes them.
  if (listed.CreateResult != kS_OK) return listed.CreateResult;
  ICompressCoder *made = NewHostCoder(listed, encoder, Coders);
  if (made == nullptr) return kClassNotAvailable;
  *coder = made;
  return kS_OK;
}

HRESULT TCodecCatalogue::CreateDecoder(UInt32 index, const GUID *iid, void **coder) {
  return CreateCoder(index, iid, coder, false);
}

HRESULT TCodecCatalogue::CreateEncoder(UInt32 index, const GUID *iid, void **coder) {
  return CreateCoder(index, iid, coder, true);
}

HRESULT TCodecCatalogue::GetHasherProp(UInt32 index, PROPID id, PROPVARIANT *value) {
  ++HasherPropCalls;
  if (value == nullptr) return kE_POINTER;
  value->vt = VT_EMPTY;
  if (index >= Hashers.size()) return kE_INVALIDARG;
  const TListedHasher &listed = Hashers[index];
  // The value is already empty here, so a failure set by the test leaves nothing for the caller to
  // free.
  if (listed.PropResult != kS_OK) return listed.PropResult;
  switch (id) {
    case 0:
      value->uhVal.QuadPart = listed.Id;
      value->vt = VT_UI8;
      break;
    case 1:
      value->bstrVal = HostAllocBstr(listed.Name);
      value->vt = VT_BSTR;
      break;
    case 9:
      value->ulVal = listed.DigestSize;
      value->vt = VT_UI4;
      break;
    default:
      break;
  }
  return kS_OK;
}

HRESULT TCodecCatalogue::CreateHasher(UInt32 index, IHasher **hasher) {
  ++CreateHasherCalls;
  if (hasher == nullptr) return kE_POINTER;
  *hasher = nullptr;
  if (index >= Hashers.size()) return kE_INVALIDARG;
  if (Hashers[index].CreateResult != kS_OK) return Hashers[index].CreateResult;
  THostRef<TCountingHasher> h = MakeHost<TCountingHasher>(Hashers[index]);
  Created.push_back(h);
  // This reference is the caller's to release; the one in Created is separate, and the local one
  // ends on return.
  h->AddRef();
  *hasher = h.Get();
  return kS_OK;
}

std::vector<TListedHasher> TCodecCatalogue::HostHashers() {
  auto listed = [](UInt64 id, const wchar_t *name, UInt32 digestSize) {
    TListedHasher s;
    s.Id = id;
    s.Name = name;
    s.DigestSize = digestSize;
    return s;
  };
  return {listed(kHostCrc32, L"CRC32", 4),       listed(kHostMd5, L"MD5", 16),
          listed(kHostSha1, L"SHA1", 20),        listed(kHostSha256, L"SHA256", 32),
          listed(kHostSha3_256, L"SHA3-256", 32), listed(kHostSha384, L"SHA384", 48),
          listed(kHostSha512, L"SHA512", 64),    listed(kHostXxh64, L"XXH64", 8),
          listed(kHostCrc64, L"CRC64", 8),       listed(kHostBlake2sp, L"BLAKE2sp", 32)};
}

std::vector<TListedMethod> TCodecCatalogue::HostMethods() {
  auto listed = [](UInt64 id, const wchar_t *name, bool coders) {
    TListedMethod s;
    s.Id = id;
    s.Name = name;
    s.HasDecoder = s.HasEncoder = coders;
    return s;
  };
  std::vector<TListedMethod> methods{listed(0x030101, L"LZMA", false)};
  // Deflate has index 2 with BZip2 and 1 without it, so tests should find it through MethodIndex.
  if (HostHasBZip2()) methods.push_back(listed(kMethodBZip2, L"BZip2", true));
  methods.push_back(listed(kMethodDeflate, L"Deflate", true));
  return methods;
}

UInt32 TCodecCatalogue::MethodIndex(UInt64 id) const {
  for (size_t i = 0; i < Methods.size(); ++i)
    if (Methods[i].Id == id) return static_cast<UInt32>(i);
  // One past the end, an index that GetProperty and CreateCoder refuse with kE_INVALIDARG.
  return static_cast<UInt32>(Methods.size());
}

}  // namespace testhost
