// The test host's coders stand for the real host's in the plug-in tests: they must hand out
// what the real catalogue hands out and answer damaged data as it does.
#include <gtest/gtest.h>

#include "testhost/CodecCatalogue.h"
#include "testhost/MemoryStreams.h"

using namespace testhost;

namespace {

// The 16-byte phrase repeats, raised by 0, 1 or 2 per 4096-byte block: index 4096 gives 'p' + 1 =
// 'q', index 12288 gives 'p' again. The data is the same on every run and packs well.
std::vector<Byte> Text(size_t size) {
  std::vector<Byte> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<Byte>("phar entry text\n"[i % 16] + i / 4096 % 3);
  return data;
}

// The check on the result is an EXPECT because ASSERT can't be used in a function that returns a
// value, so a failed creation is recorded and the test runs on.
THostRef<ICompressCoder> Create(TCodecCatalogue &catalogue, UInt64 id, bool encoder) {
  THostRef<ICompressCoder> coder;
  UInt32 index = catalogue.MethodIndex(id);
  HRESULT hr = encoder ? catalogue.CreateEncoder(index, &ICompressCoder::iid, coder.OutVoid())
                       : catalogue.CreateDecoder(index, &ICompressCoder::iid, coder.OutVoid());
  EXPECT_EQ(hr, kS_OK);
  return coder;
}

// Hands back the coder's result unchecked, so that tests can expect failures too. The output is
// replaced as a whole even when coding fails, so one vector can serve several runs.
HRESULT RunCoder(ICompressCoder *coder, const std::vector<Byte> &in, std::vector<Byte> &out,
            const UInt64 *outSize = nullptr) {
  auto inStream = MakeHost<TMemoryInStream>(in);
  auto outStream = MakeHost<TMemoryOutStream>();
  UInt64 inSize = in.size();
  HRESULT hr = coder->Code(inStream.Get(), outStream.Get(), &inSize, outSize, nullptr);
  out = outStream->Data;
  return hr;
}

std::vector<UInt64> Methods() {
  std::vector<UInt64> ids{kMethodDeflate};
  if (HostHasBZip2()) ids.push_back(kMethodBZip2);
  return ids;
}

}  // namespace

TEST(HostCodersTest, EncodersAndDecodersRoundTripThroughTheCatalogue) {
  TCodecCatalogue catalogue({});
  std::vector<Byte> data = Text(300000);
  for (UInt64 id : Methods()) {
    SCOPED_TRACE(id);
    THostRef<ICompressCoder> encoder = Create(catalogue, id, true);
    THostRef<ICompressSetCoderProperties> props;
    // Must be an ASSERT, since the pointer is used just below.
    ASSERT_EQ(encoder->QueryInterface(ICompressSetCoderProperties::iid, props.OutVoid()), kS_OK);
    PROPID level = kCoderPropLevel;
    PROPVARIANT nine{};
    nine.vt = VT_UI4;
    nine.ulVal = 9;
    EXPECT_EQ(props->SetCoderProperties(&level, &nine, 1), kS_OK);
    std::vector<Byte> packed, unpacked;
    ASSERT_EQ(RunCoder(encoder.Get(), data, packed), kS_OK);
    EXPECT_LT(packed.size(), data.size() / 4);
    // Unpacked by a helper instead of the catalogue's decoder, so that an encoder and decoder
    // sharing one mistake don't pass as a round trip.
    EXPECT_EQ(id == kMethodDeflate ? RawInflate(packed) : BZip2Decompress(packed), data);
    ASSERT_EQ(RunCoder(Create(catalogue, id, false).Get(), packed, unpacked), kS_OK);
    EXPECT_EQ(unpacked, data);
  }
  // One encode and one decode per method: 4 calls with BZip2, 2 without.
  EXPECT_EQ(catalogue.Coders->CodeCalls.load(), 2 * Methods().size());
}

TEST(HostCodersTest, DecodersAnswerDamageAsTheHostDoes) {
  TCodecCatalogue catalogue({});
  std::vector<Byte> data = Text(100000);
  for (UInt64 id : Methods()) {
    SCOPED_TRACE(id);
    std::vector<Byte> packed = id == kMethodDeflate ? RawDeflate(data) : BZip2Compress(data);
    std::vector<Byte> out;
    std::vector<Byte> truncated(packed.begin(), packed.end() - 10);
    EXPECT_EQ(RunCoder(Create(catalogue, id, false).Get(), truncated, out), kS_FALSE);
    // All ones is no valid start for either format: Deflate reads the reserved block type 3, and
    // BZip2 misses its "BZ" signature.
    std::vector<Byte> garbage(packed.size(), 0xFF);
    EXPECT_EQ(RunCoder(Create(catalogue, id, false).Get(), garbage, out), kS_FALSE);
    // A decoder writes no more than the size it is given and stops there.
    UInt64 limit = 1000;
    // Stopping at the limit is a success, though 99000 bytes of the text are still to come.
    EXPECT_EQ(RunCoder(Create(catalogue, id, false).Get(), packed, out, &limit), kS_OK);
    EXPECT_EQ(out, std::vector<Byte>(data.begin(), data.begin() + 1000));
  }
}

TEST(HostCodersTest, CatalogueHandsOutICompressCoderOnly) {
  TCodecCatalogue catalogue({});
  // Starts non-null so that the null check below shows the refused call cleared it.
  void *coder = reinterpret_cast<void *>(1);
  GUID other = ICompressSetCoderProperties::iid;
  EXPECT_EQ(catalogue.CreateDecoder(catalogue.MethodIndex(kMethodDeflate), &other, &coder),
            kE_NOINTERFACE);
  EXPECT_EQ(coder, nullptr);
  // LZMA is listed without coders.
  EXPECT_EQ(catalogue.CreateDecoder(catalogue.MethodIndex(0x030101), &ICompressCoder::iid, &coder),
            static_cast<HRESULT>(0x80040111u));
  THostRef<ICompressCoder> decoder = Create(catalogue, kMethodDeflate, false);
  THostRef<ICompressSetFinishMode> finish;
  EXPECT_EQ(decoder->QueryInterface(ICompressSetFinishMode::iid, finish.OutVoid()), kS_OK);
  THostRef<ICompressSetCoderProperties> props;
  // The encoders do answer for this interface, as the round trip relies on; the Deflate decoder
  // must refuse it.
  EXPECT_EQ(decoder->QueryInterface(ICompressSetCoderProperties::iid, props.OutVoid()),
            kE_NOINTERFACE);
}
