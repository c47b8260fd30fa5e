// The host's Deflate and BZip2 coders, played with zlib (raw Deflate streams, without a zlib
// or gzip wrapper, as the host's Deflate coder reads and writes them) and libbzip2.
//
// As in the real hosts, a coder is an ICompressCoder; decoders also answer
// ICompressSetFinishMode and ICompressGetInStreamProcessedSize, encoders
// ICompressSetCoderProperties and ICompressSetCoderMt. Code reads at most *inSize bytes and
// writes at most *outSize bytes when they are given, passes on the first failure of a stream
// or of the progress, and answers S_FALSE for damaged data or input that ends inside the
// compressed stream. A decoder stops at the end of the compressed stream.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testhost/HostObject.h"

namespace testhost {

// Whether this build of the test host has libbzip2 (the Windows cross build may lack it).
bool HostHasBZip2();

// What the coders of one catalogue did, shared by every coder it made; coders may run on
// any thread.
struct TCoderLog {
  std::atomic<UInt32> DecodersCreated{0}, EncodersCreated{0}, CodeCalls{0}, Released{0};
  std::atomic<UInt64> BytesIn{0}, BytesOut{0};

  std::mutex Lock;
  std::vector<std::pair<PROPID, UInt32>> EncoderProps;  // every property set, in order
  std::vector<UInt32> Threads;                          // every SetNumberOfThreads
  // SetNumberOfThreads calls on an encoder that had already coded, which the host's BZip2
  // encoder does not survive.
  UInt32 ThreadsChangedAfterCode = 0;
};

struct TListedMethod {
  UInt64 Id = 0;
  std::wstring Name;
  bool HasDecoder = true, HasEncoder = true;  // without one, Create* answers "class not available"
  HRESULT CreateResult = kS_OK;               // a failure here fails CreateDecoder/CreateEncoder
  HRESULT CodeResult = kS_OK;                 // a failure here is Code's answer, streams untouched
};

// A decoder or encoder of `id` (kMethodDeflate or kMethodBZip2) as an ICompressCoder with one
// reference, or null for another method.
ICompressCoder *NewHostCoder(const TListedMethod &method, bool encoder,
                             std::shared_ptr<TCoderLog> log);

// Helpers for tests that build compressed entries themselves.
std::vector<Byte> RawDeflate(const std::vector<Byte> &data, int level = 6);
std::vector<Byte> RawInflate(const std::vector<Byte> &packed);
std::vector<Byte> BZip2Compress(const std::vector<Byte> &data, int blockSize100k = 9);
std::vector<Byte> BZip2Decompress(const std::vector<Byte> &packed);

}  // namespace testhost
