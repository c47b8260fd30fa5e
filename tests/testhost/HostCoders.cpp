/*
 * Compresses and decompresses Deflate and BZip2 through one small engine interface over zlib and
 * libbzip2. MakeEngine picks the engine; THostCoder::Run drives it between host streams with 64
 * KiB buffers, while RunWhole drives it over a vector in memory. NewHostCoder hands out the
 * streaming form, which records its work in a shared TCoderLog. Coder properties have to be set
 * before Code, because each run builds its engine from them at the start.
 */
#include "testhost/HostCoders.h"

#include <zlib.h>
#ifdef KAV_TEST_HOST_BZIP2
#include <bzlib.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace testhost {

namespace {

constexpr size_t kBufferSize = 1 << 16;

enum class TStep { kMore, kEnd, kError };

// One run of a compression library over a stream: consumes from the front of `in`, produces
// into `out`; `finish` says that no more input follows.
class TEngine {
 public:
  virtual ~TEngine() = default;
  // Moves all four references past what was consumed and produced, so the caller measures a step
  // by comparing before and after. kMore may also mean that nothing moved.
  virtual TStep Run(const Byte *&in, size_t &inLeft, Byte *&out, size_t &outLeft, bool finish) = 0;
};

class TZlibEngine final : public TEngine {
 public:
  // The negative window bits select raw Deflate with a 32 KiB window (2 to the 15th) and no header
  // or checksum.
  TZlibEngine(bool encode, int level) : Encode(encode) {
    int rc = encode ? deflateInit2(&Z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)
                    : inflateInit2(&Z, -15);
    if (rc != Z_OK) throw std::runtime_error("zlib init");
  }
  ~TZlibEngine() override { Encode ? deflateEnd(&Z) : inflateEnd(&Z); }

  TStep Run(const Byte *&in, size_t &inLeft, Byte *&out, size_t &outLeft, bool finish) override {
    Z.next_in = const_cast<Byte *>(in);
    Z.avail_in = static_cast<uInt>(inLeft);
    Z.next_out = out;
    Z.avail_out = static_cast<uInt>(outLeft);
    int rc = Encode ? deflate(&Z, finish ? Z_FINISH : Z_NO_FLUSH) : inflate(&Z, Z_NO_FLUSH);
    in = Z.next_in;
    inLeft = Z.avail_in;
    out = Z.next_out;
    outLeft = Z.avail_out;
    if (rc == Z_STREAM_END) return TStep::kEnd;
    // Z_BUF_ERROR only says that no progress was possible with these buffers, so it is not damage
    // in itself; the decoding loops detect truncated input by a step without output.
    if (rc == Z_OK || rc == Z_BUF_ERROR) return TStep::kMore;
    return TStep::kError;
  }

 private:
  bool Encode;
  // Zeroed because zlib reads the allocator fields during init, where null selects its own
  // allocator.
  z_stream Z{};
};

#ifdef KAV_TEST_HOST_BZIP2
class TBZip2Engine final : public TEngine {
 public:
  TBZip2Engine(bool encode, int blockSize100k) : Encode(encode) {
    int rc = encode ? BZ2_bzCompressInit(&B, blockSize100k, 0, 0) : BZ2_bzDecompressInit(&B, 0, 0);
    if (rc != BZ_OK) throw std::runtime_error("bzip2 init");
  }
  ~TBZip2Engine() override { Encode ? BZ2_bzCompressEnd(&B) : BZ2_bzDecompressEnd(&B); }

  TStep Run(const Byte *&in, size_t &inLeft, Byte *&out, size_t &outLeft, bool finish) override {
    B.next_in = reinterpret_cast<char *>(const_cast<Byte *>(in));
    B.avail_in = static_cast<unsigned>(inLeft);
    B.next_out = reinterpret_cast<char *>(out);
    B.avail_out = static_cast<unsigned>(outLeft);
    int rc = Encode ? BZ2_bzCompress(&B, finish ? BZ_FINISH : BZ_RUN) : BZ2_bzDecompress(&B);
    in = reinterpret_cast<const Byte *>(B.next_in);
    inLeft = B.avail_in;
    out = reinterpret_cast<Byte *>(B.next_out);
    outLeft = B.avail_out;
    if (rc == BZ_STREAM_END) return TStep::kEnd;
    if (rc == BZ_OK || rc == BZ_RUN_OK || rc == BZ_FINISH_OK || rc == BZ_FLUSH_OK) return TStep::kMore;
    return TStep::kError;
  }

 private:
  bool Encode;
  bz_stream B{};
};
#endif

// Clamps to what each library accepts: level 0 means stored data in Deflate but becomes 1 for
// BZip2, where the number is the block size in units of 100000 bytes.
std::unique_ptr<TEngine> MakeEngine(UInt64 id, bool encode, int level) {
  if (id == kMethodDeflate) return std::make_unique<TZlibEngine>(encode, std::clamp(level, 0, 9));
#ifdef KAV_TEST_HOST_BZIP2
  if (id == kMethodBZip2) return std::make_unique<TBZip2Engine>(encode, std::clamp(level, 1, 9));
#endif
  return nullptr;
}

// Has to agree with MakeEngine: Run uses its engine without a null check and relies on
// NewHostCoder having asked here.
bool Supported(UInt64 id) {
  return id == kMethodDeflate || (id == kMethodBZip2 && HostHasBZip2());
}

HRESULT WriteAll(ISequentialOutStream *out, const Byte *data, size_t size) {
  while (size > 0) {
    UInt32 done = 0;
    HRESULT hr = out->Write(data, static_cast<UInt32>(size), &done);
    if (hr != kS_OK) return hr;
    // A stream that takes nothing yet reports success would otherwise keep this loop running
    // forever.
    if (done == 0) return kE_FAIL;
    data += done;
    size -= done;
  }
  return kS_OK;
}

// One class for both directions; Encoder decides which interfaces it offers and which engine Run
// builds. The byte counts start afresh in each run, but properties, finish mode and Coded carry
// over to the next Code. The log is used from the constructor on and must not be null.
class THostCoder : public THostObject<ICompressCoder, ICompressSetFinishMode,
                                      ICompressGetInStreamProcessedSize,
                                      ICompressSetCoderProperties, ICompressSetCoderMt> {
 public:
  THostCoder(const TListedMethod &method, bool encoder, std::shared_ptr<TCoderLog> log)
      : Listing(method), Encoder(encoder), Log(std::move(log)) {
    (Encoder ? Log->EncodersCreated : Log->DecodersCreated)++;
  }
  // No coder is left alive once Released equals DecodersCreated plus EncodersCreated.
  ~THostCoder() override { Log->Released++; }

  HRESULT KAV_STDCALL Code(ISequentialInStream *in, ISequentialOutStream *out,
                           const UInt64 *inSize, const UInt64 *outSize,
                           ICompressProgressInfo *progress) override {
    Log->CodeCalls++;
    Coded = true;
    if (Listing.CodeResult != kS_OK) return Listing.CodeResult;
    if (in == nullptr || out == nullptr) return kE_INVALIDARG;
    // Exceptions, such as a failed buffer allocation, become result codes here instead of crossing
    // the interface.
    try {
      return Run(in, out, inSize, outSize, progress);
    } catch (const std::bad_alloc &) {
      return kE_OUTOFMEMORY;
    } catch (...) {
      return kE_FAIL;
    }
  }

  HRESULT KAV_STDCALL SetFinishMode(UInt32 mode) override {
    FinishMode = mode != 0;
    return kS_OK;
  }
  HRESULT KAV_STDCALL GetInStreamProcessedSize(UInt64 *size) override {
    if (size == nullptr) return kE_POINTER;
    *size = Consumed;
    return kS_OK;
  }
  HRESULT KAV_STDCALL SetCoderProperties(const PROPID *ids, const PROPVARIANT *values,
                                         UInt32 count) override {
    // Held for the whole loop, so that properties set by coders on other threads cannot mix with
    // this call's in the log.
    std::lock_guard<std::mutex> lock(Log->Lock);
    for (UInt32 i = 0; i < count; ++i) {
      UInt32 v = values[i].vt == VT_UI4 ? values[i].ulVal : 0;
      // Logged before the checks, so a refused property shows up too, with 0 for a value that is
      // not VT_UI4.
      Log->EncoderProps.emplace_back(ids[i], v);
      switch (ids[i]) {
        case kCoderPropLevel:
          if (values[i].vt != VT_UI4) return kE_INVALIDARG;
          Level = static_cast<int>(std::min<UInt32>(v, 9));
          break;
        case kCoderPropDictionarySize:  // BZip2's block size
          if (values[i].vt != VT_UI4 || Listing.Id != kMethodBZip2) return kE_INVALIDARG;
          // 250000 gives 2, 50000 is raised from 0 to 1, and anything from 900000 up gives 9.
          BlockSize100k = static_cast<int>(std::clamp<UInt32>(v / 100000, 1, 9));
          break;
        case kCoderPropNumPasses:
        case kCoderPropAlgorithm:
        case kCoderPropNumThreads:
          break;
        default:
          return kE_INVALIDARG;
      }
    }
    return kS_OK;
  }
  HRESULT KAV_STDCALL SetNumberOfThreads(UInt32 count) override {
    std::lock_guard<std::mutex> lock(Log->Lock);
    Log->Threads.push_back(count);
    if (Coded) Log->ThreadsChangedAfterCode++;
    return kS_OK;
  }

 protected:
  // The class derives from the interfaces of both directions, so without this a query would also
  // succeed for those of the other one.
  bool Offers(const GUID &iid) const override {
    if (Encoder)
      return !(iid == ICompressSetFinishMode::iid || iid == ICompressGetInStreamProcessedSize::iid);
    return !(iid == ICompressSetCoderProperties::iid || iid == ICompressSetCoderMt::iid);
  }

 private:
  // Refills the emptied buffer. With *inSize 100000 and a stream that fills each request, the
  // reads ask for 65536 and then 34464 bytes; after that want is 0 and the input ends without
  // another call. A short read does not end the input, only a count of 0 does.
  HRESULT Fill(ISequentialInStream *in, const UInt64 *inSize, bool &ended) {
    UInt64 room = inSize ? *inSize - Read : kBufferSize;
    UInt32 want = static_cast<UInt32>(std::min<UInt64>(room, kBufferSize));
    UInt32 got = 0;
    if (want > 0) {
      HRESULT hr = in->Read(InBuf.data(), want, &got);
      if (hr != kS_OK) return hr;
    }
    if (got == 0) ended = true;
    Read += got;
    Log->BytesIn += got;
    InPos = InBuf.data();
    InLeft = got;
    return kS_OK;
  }

  // Both directions: input from `in` through the engine to `out`, progress after each step.
  // A decoder stops at outSize and answers S_FALSE (the host's data error) for data that is
  // not one whole stream; an encoder whose engine fails answers E_FAIL.
  HRESULT Run(ISequentialInStream *in, ISequentialOutStream *out, const UInt64 *inSize,
              const UInt64 *outSize, ICompressProgressInfo *progress) {
    std::unique_ptr<TEngine> engine =
        Encoder ? MakeEngine(Listing.Id, true, Listing.Id == kMethodBZip2 ? BlockSize100k : Level)
                : MakeEngine(Listing.Id, false, 0);
    if (Encoder) outSize = nullptr;
    InBuf.resize(kBufferSize);
    std::vector<Byte> outBuf(kBufferSize);
    Read = Consumed = 0;
    InLeft = 0;
    UInt64 written = 0;
    bool ended = false;
    for (;;) {
      // The engine may leave input behind when the output buffer fills; Fill overwrites the
      // buffer, so it waits until the rest is used.
      if (InLeft == 0 && !ended) {
        HRESULT hr = Fill(in, inSize, ended);
        if (hr != kS_OK) return hr;
      }
      Byte *o = outBuf.data();
      size_t outLeft = outBuf.size();
      // written never exceeds *outSize, so the subtraction cannot wrap and the engine has no room
      // to pass the limit.
      if (outSize) outLeft = static_cast<size_t>(std::min<UInt64>(outLeft, *outSize - written));
      size_t before = InLeft;
      TStep step = engine->Run(InPos, InLeft, o, outLeft, ended);
      // Counts what the engine took, not what was read: for a 1000-byte compressed stream followed
      // by other data, Read may be 65536 while Consumed ends at 1000.
      Consumed += before - InLeft;
      size_t produced = static_cast<size_t>(o - outBuf.data());
      if (produced > 0) {
        HRESULT hr = WriteAll(out, outBuf.data(), produced);
        if (hr != kS_OK) return hr;
        written += produced;
        Log->BytesOut += produced;
      }
      if (step == TStep::kError) return Encoder ? kE_FAIL : kS_FALSE;
      // Tested before the size limit, so a step that reaches both the stream's end and *outSize
      // succeeds even in finish mode.
      if (step == TStep::kEnd) return kS_OK;
      if (outSize && written == *outSize) return FinishMode ? kS_FALSE : kS_OK;
      // Input ended inside the compressed stream.
      if (!Encoder && ended && InLeft == 0 && produced == 0) return kS_FALSE;
      if (progress) {
        HRESULT hr = progress->SetRatioInfo(&Consumed, &written);
        if (hr != kS_OK) return hr;
      }
    }
  }

  TListedMethod Listing;
  bool Encoder;
  std::shared_ptr<TCoderLog> Log;
  bool FinishMode = false;
  bool Coded = false;  // Code has run once
  int Level = 5, BlockSize100k = 9;
  std::vector<Byte> InBuf;
  const Byte *InPos = nullptr;
  size_t InLeft = 0;
  UInt64 Read = 0, Consumed = 0;
};

// Offers the whole input at once with finish set, so the loop only has to drain output. When
// decoding, bytes after the end of the compressed stream are ignored.
std::vector<Byte> RunWhole(UInt64 id, bool encode, int level, const std::vector<Byte> &data) {
  std::unique_ptr<TEngine> engine = MakeEngine(id, encode, level);
  if (!engine) throw std::runtime_error("codec not in this build");
  std::vector<Byte> result;
  const Byte *in = data.data();
  size_t inLeft = data.size();
  std::vector<Byte> buf(kBufferSize);
  for (;;) {
    Byte *o = buf.data();
    size_t outLeft = buf.size();
    TStep step = engine->Run(in, inLeft, o, outLeft, true);
    result.insert(result.end(), buf.data(), o);
    if (step == TStep::kEnd) return result;
    // A decoder with no input left and nothing produced can get no further, so the stream was cut
    // short; without this test the loop would not end.
    if (step == TStep::kError || (!encode && inLeft == 0 && o == buf.data()))
      throw std::runtime_error("damaged compressed data");
  }
}

}  // namespace

bool HostHasBZip2() {
#ifdef KAV_TEST_HOST_BZIP2
  return true;
#else
  return false;
#endif
}

ICompressCoder *NewHostCoder(const TListedMethod &method, bool encoder,
                             std::shared_ptr<TCoderLog> log) {
  if (!Supported(method.Id)) return nullptr;
  auto *coder = new THostCoder(method, encoder, std::move(log));
  // Host objects start with a count of zero; this adds the one reference that the caller must
  // release.
  coder->AddRef();
  return coder;
}

std::vector<Byte> RawDeflate(const std::vector<Byte> &data, int level) {
  return RunWhole(kMethodDeflate, true, level, data);
}
std::vector<Byte> RawInflate(const std::vector<Byte> &packed) {
  return RunWhole(kMethodDeflate, false, 0, packed);
}
std::vector<Byte> BZip2Compress(const std::vector<Byte> &data, int blockSize100k) {
  return RunWhole(kMethodBZip2, true, blockSize100k, data);
}
std::vector<Byte> BZip2Decompress(const std::vector<Byte> &packed) {
  return RunWhole(kMethodBZip2, false, 0, packed);
}

}  // namespace testhost
