// Throughput of the checksum, digest, copy and temporary-storage paths, each next to the
// reference it is judged against: zlib's crc32, OpenSSL's EVP digests, memcpy through the same
// buffer, and a plain file written and read back in the same chunks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hashing/CRC32Clmul.h"
#include "hashing/CRC32Hasher.h"
#include "hashing/CpuFeatures.h"
#include "hashing/DigestHashers.h"
#include "utils/InStreams.h"
#include "utils/ProgressStreams.h"
#include "utils/StreamUtils.h"
#include "utils/TempStream.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// Returns one shared buffer of at least `size` pseudo-random bytes. It can be longer when an
// earlier benchmark asked for more, so callers pass on their own length rather than size(). The
// reference stays valid, but a pointer taken from data() does not survive a later call that grows
// the vector.
std::vector<Byte> &Data(size_t size) {
  static std::vector<Byte> data;
  if (data.size() < size) {
    data.resize(size);
    // Growth restarts from the same seed and rewrites every byte, so an offset holds the same
    // value at any size. Bits 16 to 23 are taken because the low bits of such a generator repeat
    // in short cycles: the first step gives x = 3554416254, x >> 16 is 54236, and the byte kept is
    // 220.
    UInt32 x = 12345;
    for (auto &b : data) {
      x = x * 1103515245u + 12345u;
      b = static_cast<Byte>(x >> 16);
    }
  }
  return data;
}

// --- CRC-32 -----------------------------------------------------------------------------------

void BM_Crc32Hasher(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  TkavRef<IHasher> hasher = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  // Init and Final stay outside the timed loop, so the iterations feed one ever longer message and
  // only Update is measured.
  hasher->Init();
  for (auto _ : state) hasher->Update(data.data(), kMiB);
  Byte digest[4];
  hasher->Final(digest);
  benchmark::DoNotOptimize(digest);
  // The library expects the total over all iterations: 100 passes report 104857600 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Crc32Hasher);

void BM_Crc32Bytewise(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  UInt32 crc = 0xFFFFFFFFu;
  // Each call starts from the previous result, which chains the passes together. The value is not
  // inverted at the end because it is only kept alive, not compared with anything.
  for (auto _ : state) crc = Crc32UpdateBytewise(crc, data.data(), kMiB);
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Crc32Bytewise);

// Each CRC-32 loop on its own; a loop this processor lacks is skipped.
void BM_Crc32Loop(benchmark::State &state, UInt32 (*update)(UInt32, const void *, size_t) noexcept,
                  bool runs) {
  // This has to come before the first call of update, which may use instructions the processor
  // does not have.
  if (!runs) {
    state.SkipWithError("this processor lacks it");
    return;
  }
  const std::vector<Byte> &data = Data(kMiB);
  UInt32 crc = 0xFFFFFFFFu;
  for (auto _ : state) crc = update(crc, data.data(), kMiB);
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK_CAPTURE(BM_Crc32Loop, Table, Crc32UpdateTable, true);
// The last argument becomes `runs`, so it must name the feature that this particular loop needs;
// the table loop needs none and passes true.
BENCHMARK_CAPTURE(BM_Crc32Loop, Clmul, Crc32UpdateClmul, CpuFeatures().CarrylessMultiply);
BENCHMARK_CAPTURE(BM_Crc32Loop, ClmulWide, Crc32UpdateClmulWide,
                  CpuFeatures().WideCarrylessMultiply);

void BM_ZlibCrc32(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  // With a null buffer zlib returns its starting value, 0. It inverts the register inside each
  // call, whereas the loops above are handed 0xFFFFFFFF directly.
  uLong crc = crc32(0, nullptr, 0);
  for (auto _ : state) crc = crc32(crc, data.data(), static_cast<uInt>(kMiB));
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_ZlibCrc32);

// --- digests ----------------------------------------------------------------------------------

template <class Hasher>
void BM_Digest(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  TkavRef<IHasher> hasher = MakeRef<Hasher, IHasher>();
  hasher->Init();
  for (auto _ : state) hasher->Update(data.data(), kMiB);
  // The extra byte keeps the vector non-empty, and so data() usable, when the hasher reports a
  // digest size of 0. That case is turned into an error below.
  std::vector<Byte> digest(hasher->GetDigestSize() + 1);
  hasher->Final(digest.data());
  benchmark::DoNotOptimize(digest.data());
  if (hasher->GetDigestSize() == 0) state.SkipWithError("no digest from the platform layer");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Digest<Tkav7zMD5Hasher>)->Name("BM_Digest/md5");
BENCHMARK(BM_Digest<Tkav7zSHA1Hasher>)->Name("BM_Digest/sha1");
BENCHMARK(BM_Digest<Tkav7zSHA256Hasher>)->Name("BM_Digest/sha256");
BENCHMARK(BM_Digest<Tkav7zSHA512Hasher>)->Name("BM_Digest/sha512");

void BM_EvpDigest(benchmark::State &state, const EVP_MD *md) {
  const std::vector<Byte> &data = Data(kMiB);
  // One context serves the whole run, mirroring BM_Digest: set up before the loop, finished after
  // it, with only the updates timed.
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (auto _ : state) EVP_DigestUpdate(ctx, data.data(), kMiB);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK_CAPTURE(BM_EvpDigest, md5, EVP_md5())->Name("BM_EvpDigest/md5");
BENCHMARK_CAPTURE(BM_EvpDigest, sha1, EVP_sha1())->Name("BM_EvpDigest/sha1");
BENCHMARK_CAPTURE(BM_EvpDigest, sha256, EVP_sha256())->Name("BM_EvpDigest/sha256");
BENCHMARK_CAPTURE(BM_EvpDigest, sha512, EVP_sha512())->Name("BM_EvpDigest/sha512");

// --- copies -----------------------------------------------------------------------------------

constexpr size_t kCopyBytes = 256 * kMiB;

// Writes go into one 1 MiB ring, so the destination costs one memcpy per byte.
class MemorySink : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  // Every call writes from the start of Ring, so `size` must not exceed 1 MiB. The caller may pass
  // null for `processed`.
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    std::memcpy(Ring.data(), data, size);
    if (processed) *processed = size;
    return kS_OK;
  }
  std::vector<Byte> Ring = std::vector<Byte>(kMiB);
};

// Source: a memory stream, which copies into the buffer. Destination: a counting sink that
// copies nothing, or a memory sink. So the copy does one or two memcpy passes per byte.
template <bool SinkCopies>
void BM_CopyStreamToEnd(benchmark::State &state) {
  // Filling 256 MiB is slow, so it happens here, before timing starts.
  const std::vector<Byte> &data = Data(kCopyBytes);
  std::vector<Byte> buffer(kMiB);
  for (auto _ : state) {
    // Reading to the end uses the source up, so each iteration needs a new one. The length,
    // 268435456, fits in UInt32.
    TkavRef<ISequentialInStream> source = MakeRef<Tkav7zFixedMemoryInStream, ISequentialInStream>(
        data.data(), static_cast<UInt32>(kCopyBytes), false);
    TkavRef<ISequentialOutStream> sink;
    if constexpr (SinkCopies)
      sink = MakeRef<MemorySink, ISequentialOutStream>();
    else
      sink = MakeRef<Tkav7zSizeSequentialOutStream, ISequentialOutStream>(nullptr);
    // Reset for every pass, so the check below compares the bytes of this copy alone with
    // kCopyBytes.
    UInt64 copied = 0;
    if (CopyStreamToEnd(buffer.data(), kMiB, nullptr, source.Get(), sink.Get(), &copied) != kS_OK ||
        copied != kCopyBytes)
      state.SkipWithError("copy failed");
  }
  benchmark::DoNotOptimize(buffer.data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_CopyStreamToEnd<false>)->Name("BM_CopyStreamToEnd/one_pass")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStreamToEnd<true>)->Name("BM_CopyStreamToEnd/two_pass")->Unit(benchmark::kMillisecond);

template <int Passes>
void BM_Memcpy(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kCopyBytes);
  std::vector<Byte> buffer(kMiB), ring(kMiB);
  for (auto _ : state) {
    // 256 steps of 1 MiB walk through the whole source while the destination is reused, the same
    // access pattern as a stream copy through a 1 MiB buffer.
    for (size_t at = 0; at < kCopyBytes; at += kMiB) {
      std::memcpy(buffer.data(), data.data() + at, kMiB);
      if constexpr (Passes == 2) std::memcpy(ring.data(), buffer.data(), kMiB);
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(ring.data());
  // Source bytes are counted once even when Passes is 2, as in BM_CopyStreamToEnd, so the rates of
  // matching variants can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_Memcpy<1>)->Name("BM_Memcpy/one_pass")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<2>)->Name("BM_Memcpy/two_pass")->Unit(benchmark::kMillisecond);

// --- temporary stream -------------------------------------------------------------------------

constexpr size_t kTempBytes = 1024 * kMiB;

// `block` goes straight to the stream's constructor. The transfers stay at 1 MiB whatever its
// value, so the variants differ only in that argument.
template <UInt32 block>
void BM_TempStream(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  std::vector<Byte> back(kMiB);
  for (auto _ : state) {
    // The stream is made and released inside the loop, so its setup and teardown are part of the
    // measured time.
    TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
    bool ok = true;
    for (size_t at = 0; at < kTempBytes && ok; at += kMiB)
      ok = stream->Write(data.data(), kMiB, nullptr) == kS_OK;
    // Writing leaves the position at the end, so without this seek the reads would find nothing.
    // After a failed write the seek and the reads are skipped.
    ok = ok && stream->Seek(0, kSeekSet, nullptr) == kS_OK;
    for (size_t at = 0; at < kTempBytes && ok; at += kMiB) {
      UInt32 n = 0;
      // A short read counts as a failure, since the loop advances by a full 1 MiB each time. The
      // bytes themselves are not compared with what was written.
      ok = stream->Read(back.data(), kMiB, &n) == kS_OK && n == kMiB;
    }
    if (!ok) state.SkipWithError("temporary stream failed");
  }
  // Each byte is written once and read once, so one iteration counts 2048 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTempBytes * 2));
}
// The iteration count is fixed at one because a single pass already moves 2 GiB; otherwise the
// library would choose the count itself.
BENCHMARK(BM_TempStream<kMiB>)->Name("BM_TempStream/1MiB_block")->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TempStream<16 * kMiB>)->Name("BM_TempStream/16MiB_block")
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The same bytes through a plain file in the same directory, written and read in 1 MiB calls.
void BM_PlainFile(benchmark::State &state) {
  const std::vector<Byte> &data = Data(kMiB);
  std::vector<Byte> back(kMiB);
  const char *dir = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one; used as it is, it would place the file in the
  // root directory.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kav7z-bench-plain-XXXXXX";
  for (auto _ : state) {
    // mkstemp overwrites the six X characters in place, so it works on a copy. A second pass over
    // the same string would find no template left and fail.
    std::string name = path;
    int fd = mkstemp(name.data());
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    // Once the name is gone the file lives only as long as the descriptor, so nothing is left on
    // disk even if the run is interrupted later.
    unlink(name.c_str());
    bool ok = true;
    // Explicit offsets leave the file position alone, so no seek is needed between writing and
    // reading. A short transfer ends the loop as a failure. Nothing forces the data to the device,
    // so the page cache can absorb part of the cost.
    for (size_t at = 0; at < kTempBytes && ok; at += kMiB)
      ok = pwrite(fd, data.data(), kMiB, static_cast<off_t>(at)) == static_cast<ssize_t>(kMiB);
    for (size_t at = 0; at < kTempBytes && ok; at += kMiB)
      ok = pread(fd, back.data(), kMiB, static_cast<off_t>(at)) == static_cast<ssize_t>(kMiB);
    close(fd);
    if (!ok) state.SkipWithError("plain file failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTempBytes * 2));
}
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
