#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/InStreams.h"
#include "utils/RunsInStream.h"

namespace {

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

using TRun = Tkav7zRunsInStream::TRun;

// A memory stream whose seek or read fails from a chosen call on.
class FaultyInStream : public Tkav7zBaseInStream {
 public:
  FaultyInStream(std::string data, int failingSeek, HRESULT seekResult, int failingRead)
      : Data(std::move(data)), FailingSeek(failingSeek), SeekResult(seekResult),
        FailingRead(failingRead) {
    Size = Data.size();
  }
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override {
    if (++Seeks == FailingSeek) return SeekResult;
    return Tkav7zBaseInStream::Seek(offset, origin, newPosition);
  }
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    if (++Reads == FailingRead) return kE_FAIL;
    UInt32 n = 0;
    while (n < size && Position < Size) static_cast<char *>(data)[n++] = Data[Position++];
    if (processed != nullptr) *processed = n;
    return kS_OK;
  }
  int Seeks = 0;

 private:
  std::string Data;
  int FailingSeek;
  HRESULT SeekResult;
  int FailingRead;
  int Reads = 0;
};

// Reads the whole stream in requests of `ask` bytes; the last result and the bytes got.
HRESULT ReadAll(ISequentialInStream *stream, UInt32 ask, std::string &got) {
  std::vector<char> buffer(ask);
  for (;;) {
    UInt32 n = 12345;
    const HRESULT hr = stream->Read(buffer.data(), ask, &n);
    if (n > ask) return kE_UNEXPECTED;
    got.append(buffer.data(), n);
    if (hr != kS_OK || n == 0) return hr;
  }
}

TEST(RunsInStreamTest, ReadsTheRunsInTheirOrderAcrossTheirEnds) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>('!' + i % 90);
  struct Case {
    std::vector<TRun> Runs;
    std::string Expected;
  } cases[] = {
      {{}, ""},
      {{{0, 300}}, data},
      // Out of order, back to back, empty runs between, a run read twice.
      {{{200, 50}, {0, 10}, {10, 5}, {0, 0}, {120, 1}, {200, 50}},
       data.substr(200, 50) + data.substr(0, 15) + data.substr(120, 1) + data.substr(200, 50)},
      {{{299, 1}, {0, 1}, {0, 0}}, data.substr(299, 1) + data.substr(0, 1)},
      // A source that ends inside a run ends the stream there.
      {{{10, 5}, {290, 30}, {0, 10}}, data.substr(10, 5) + data.substr(290, 10)},
      {{{400, 10}, {0, 10}}, ""},
  };
  for (const Case &c : cases) {
    for (UInt32 ask : {1u, 3u, 7u, 64u, 1000u}) {
      TkavRef<FaultyInStream> source = new FaultyInStream(data, 0, kS_OK, 0);
      TkavRef<Tkav7zRunsInStream> runs = new Tkav7zRunsInStream(source.Get(), c.Runs);
      std::string got;
      EXPECT_EQ(ReadAll(runs.Get(), ask, got), kS_OK) << ask;
      EXPECT_EQ(got, c.Expected) << ask << " bytes at a time, " << c.Runs.size() << " runs";
      // Once ended it stays ended.
      char b = 0;
      UInt32 n = 9;
      EXPECT_EQ(runs->Read(&b, 1, &n), kS_OK);
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(RunsInStreamTest, FailuresOfTheSourceKeepWhatCameBefore) {
  const std::string data = "0123456789abcdefghij";
  const std::vector<TRun> runs = {{15, 5}, {0, 5}, {8, 4}};
  struct Case {
    int FailingSeek;
    HRESULT SeekResult;
    int FailingRead;
    HRESULT Result;
    std::string Before;  // what the stream gave before the failure
  } cases[] = {
      {1, kAccessDenied, 0, kAccessDenied, ""},
      {2, kAccessDenied, 0, kAccessDenied, "fghij"},
      {3, kE_OUTOFMEMORY, 0, kE_OUTOFMEMORY, "fghij01234"},
      // A seek that "succeeds" otherwise has not said where the stream is.
      {2, kS_FALSE, 0, kE_FAIL, "fghij"},
      {0, kS_OK, 1, kE_FAIL, ""},
      {0, kS_OK, 3, kE_FAIL, "fghij01234"},
  };
  for (const Case &c : cases) {
    TkavRef<FaultyInStream> source = new FaultyInStream(data, c.FailingSeek, c.SeekResult,
                                                        c.FailingRead);
    TkavRef<Tkav7zRunsInStream> stream = new Tkav7zRunsInStream(source.Get(), runs);
    std::string got;
    EXPECT_EQ(ReadAll(stream.Get(), 64, got), c.Result) << c.FailingSeek << " " << c.FailingRead;
    EXPECT_EQ(got, c.Before) << c.FailingSeek << " " << c.FailingRead;
  }
}

}  // namespace
