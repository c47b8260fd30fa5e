// The host's codec catalogue as far as a format plug-in sees it: a list of methods answering
// the identifier (property 0, VT_UI8) and the name (1, VT_BSTR), whose Deflate and BZip2
// coders are played by HostCoders.h; and a list of hashers answering the identifier
// (property 0, VT_UI8), the name (1, VT_BSTR) and the digest size (9, VT_UI4). Hashers count
// their calls so that a test can tell whether the plug-in borrowed the host's hasher or used
// its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testhost/HostCoders.h"
#include "testhost/HostObject.h"

namespace testhost {

enum : UInt64 {
  kHostCrc32 = 1, kHostCrc64 = 4, kHostSha256 = 0xA, kHostSha1 = 0x201, kHostBlake2sp = 0x202,
  kHostMd5 = 0x208, kHostXxh64 = 0x211, kHostSha384 = 0x222, kHostSha512 = 0x223,
  kHostSha3_256 = 0x231
};

UInt32 Crc32(const void *data, size_t size, UInt32 crc = 0);

using TDigestFunction = std::function<std::vector<Byte>(const std::vector<Byte> &data)>;

struct TListedHasher {
  UInt64 Id = 0;
  std::wstring Name;
  UInt32 DigestSize = 0;
  // How the digest is made: CRC-32 for id 1 unless given; otherwise, without a function,
  // a fixed pattern (0xA5 bytes), so that a test notices when such a hasher was used.
  TDigestFunction Digest;
  HRESULT PropResult = kS_OK;    // a failure here fails every GetHasherProp of this hasher
  HRESULT CreateResult = kS_OK;  // a failure here fails CreateHasher
};

class TCountingHasher : public THostObject<IHasher> {
 public:
  explicit TCountingHasher(const TListedHasher &hasher) : Listing(hasher) {}

  void KAV_STDCALL Init() override;
  void KAV_STDCALL Update(const void *data, UInt32 size) override;
  void KAV_STDCALL Final(Byte *digest) override;
  UInt32 KAV_STDCALL GetDigestSize() override { return Listing.DigestSize; }

  TListedHasher Listing;
  UInt32 InitCalls = 0, UpdateCalls = 0, FinalCalls = 0;
  UInt64 BytesHashed = 0;

 private:
  std::vector<Byte> Pending;
  UInt32 Crc = 0;
};

class TCodecCatalogue : public THostObject<ICompressCodecsInfo, IHashers> {
 public:
  explicit TCodecCatalogue(std::vector<TListedHasher> hashers, bool offerHashers = true,
                           std::vector<TListedMethod> methods = HostMethods())
      : Hashers(std::move(hashers)), Methods(std::move(methods)), OfferHashers(offerHashers) {}

  HRESULT KAV_STDCALL GetNumMethods(UInt32 *count) override;
  HRESULT KAV_STDCALL GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL CreateDecoder(UInt32 index, const GUID *iid, void **coder) override;
  HRESULT KAV_STDCALL CreateEncoder(UInt32 index, const GUID *iid, void **coder) override;

  UInt32 KAV_STDCALL GetNumHashers() override { return static_cast<UInt32>(Hashers.size()); }
  HRESULT KAV_STDCALL GetHasherProp(UInt32 index, PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL CreateHasher(UInt32 index, IHasher **hasher) override;

  // The ten hashers of the real host, in its order.
  static std::vector<TListedHasher> HostHashers();
  // Some of the real host's methods, in its order: LZMA (listed, without coders here),
  // BZip2 (when this build has libbzip2) and Deflate.
  static std::vector<TListedMethod> HostMethods();
  // The index of method `id` in Methods, or Methods.size() when it is not there.
  UInt32 MethodIndex(UInt64 id) const;

  std::vector<TListedHasher> Hashers;
  std::vector<TListedMethod> Methods;
  std::shared_ptr<TCoderLog> Coders = std::make_shared<TCoderLog>();
  std::vector<THostRef<TCountingHasher>> Created;
  UInt32 HasherPropCalls = 0, CreateHasherCalls = 0;
  std::atomic<UInt32> CoderCalls{0};  // host threads may share one catalogue

 protected:
  bool Offers(const GUID &iid) const override { return OfferHashers || !(iid == IHashers::iid); }

 private:
  HRESULT CreateCoder(UInt32 index, const GUID *iid, void **coder, bool encoder);

  bool OfferHashers;
};

}  // namespace testhost
