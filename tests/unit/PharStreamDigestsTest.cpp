// The digests of a stream read once: every digest a trailer may name comes out right,
// whichever of them is slow; a hasher that falls behind the stream reads the pieces it has not
// hashed back from a temporary file, whose places are taken again once hashed, and without the
// file (no room, none allowed) the reading waits for it instead.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TempDirectory.h"
#include "TestStreams.h"
#include "hashing/DigestHashers.h"
#include "phar/read/PharStreamDigests.h"
#include "utils/ForwardSource.h"

using namespace kav_test;
namespace fs = std::filesystem;

namespace {

using platform::DigestAlgorithm;

// The bytes the stream has shown the digests so far, counted on the way.
class TCountingObserver final : public Tkav7zChunkObserver {
 public:
  explicit TCountingObserver(Tkav7zChunkObserver &next) : Next(next) {}
  void Chunk(const Byte *data, UInt32 size) noexcept override {
    Next.Chunk(data, size);
    std::lock_guard<std::mutex> lock(Mutex);
    Fed += size;
    Changed.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(Mutex);
    Ended = true;
    Changed.notify_all();
  }
  // Waits until `bytes` have passed, the stream has ended, or 20 s have gone by (a reading
  // that waits for the hasher then shows as a failed check, not a hang).
  void WaitFor(UInt64 bytes) {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Ended || Fed >= bytes; });
  }

 private:
  Tkav7zChunkObserver &Next;
  std::mutex Mutex;
  std::condition_variable Changed;
  UInt64 Fed = 0;
  bool Ended = false;
};

// A hasher slower than the stream. Lagging, its n-th piece waits until n + 12 pieces have
// passed: more than half the ring behind, it takes its pieces from the file, and less than
// the whole ring, so that it never holds the slot the reading wants next. Sleeping, it takes
// 2 ms a piece, however the reading goes.
class TSlowHasher final : public TkavImplements<TkavInterfacedObject, IHasher> {
 public:
  TSlowHasher(TkavRef<IHasher> inner, TCountingObserver *lagBehind)
      : Inner(std::move(inner)), LagBehind(lagBehind) {}
  void KAV_STDCALL Init() override { Inner->Init(); }
  void KAV_STDCALL Update(const void *data, UInt32 size) override {
    if (LagBehind != nullptr)
      LagBehind->WaitFor((Calls + 12) * UInt64{TPharStreamDigests::kSlotSize});
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++Calls;
    Inner->Update(data, size);
  }
  void KAV_STDCALL Final(Byte *digest) override { Inner->Final(digest); }
  UInt32 KAV_STDCALL GetDigestSize() override { return Inner->GetDigestSize(); }

 private:
  TkavRef<IHasher> Inner;
  TCountingObserver *LagBehind;
  UInt64 Calls = 0;
};

std::vector<Byte> Pseudorandom(size_t size) {
  std::vector<Byte> v(size);
  UInt32 x = 2463534242u;
  for (Byte &b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<Byte>(x);
  }
  return v;
}

std::vector<Byte> DigestOf(TkavRef<IHasher> hasher, const std::vector<Byte> &data, size_t size) {
  hasher->Init();
  hasher->Update(data.data(), static_cast<UInt32>(size));
  std::vector<Byte> digest(hasher->GetDigestSize());
  hasher->Final(digest.data());
  return digest;
}

TkavRef<IHasher> Md5() { return MakeRef<Tkav7zMD5Hasher, IHasher>(); }
TkavRef<IHasher> Sha256() { return MakeRef<Tkav7zSHA256Hasher, IHasher>(); }

constexpr UInt32 kMd5Type = 1;
constexpr UInt32 kSha256Type = 3;
constexpr UInt32 kTail = 4096;

struct TDigestsCase {
  const char *Name;
  bool Lagging;        // the MD5 hasher lags behind the reading (else it sleeps)
  UInt64 SpillLimit;
  bool NoTempDirectory;
  UInt32 Type;         // the type the trailer names
  bool Spills;
};

class PharStreamDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    Temp = std::make_unique<TScopedTempDirectory>("kav7z-digests-test-");
    Dir = Temp->Path();
  }
  void TearDown() override { Temp.reset(); }
  std::unique_ptr<TScopedTempDirectory> Temp;
  fs::path Dir;
};

TEST_F(PharStreamDigests, SlowHasherKeepsUpThroughTheFile) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the digests hash in turn";
  // 40 pieces and a bit: more than twice the ring.
  const std::vector<Byte> data = Pseudorandom(40 * TPharStreamDigests::kSlotSize + 12345);
  const size_t signedSize = data.size() - 100;
  const TDigestsCase cases[] = {
      {"the slow digest named, read back", true, TPharStreamDigests::kSpillLimit, false, kMd5Type, true},
      {"another named, the slow one dropped", true, TPharStreamDigests::kSpillLimit, false, kSha256Type, true},
      {"no file allowed: the reading waits", false, 0, false, kMd5Type, false},
      {"a file of 5 pieces, written over", true, 5 * TPharStreamDigests::kSlotSize, false, kMd5Type, true},
      {"no directory for the file", false, TPharStreamDigests::kSpillLimit, true, kMd5Type, false},
  };
  for (const TDigestsCase &c : cases) {
    SCOPED_TRACE(c.Name);
    SetTempDirectory(c.NoTempDirectory ? Dir / "missing" : Dir);
    std::vector<TPharStreamDigests::TGivenHasher> hashers;
    std::unique_ptr<TPharStreamDigests> digests;
    // The counter sits in front of the digests, which the slow hasher waits for.
    struct TForward final : Tkav7zChunkObserver {
      TPharStreamDigests *To = nullptr;
      void Chunk(const Byte *data, UInt32 size) noexcept override { To->Chunk(data, size); }
    } forward;
    TCountingObserver counter(forward);
    hashers.push_back({DigestAlgorithm::MD5,
                       MakeRef<TSlowHasher, IHasher>(Md5(), c.Lagging ? &counter : nullptr)});
    hashers.push_back({DigestAlgorithm::SHA256, Sha256()});
    for (auto &h : hashers) h.Hasher->Init();
    digests = std::make_unique<TPharStreamDigests>(std::move(hashers), c.SpillLimit);
    forward.To = digests.get();

    StreamScript script;
    script.MaxPerCall = 65536;
    TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data, script);
    Tkav7zForwardSource source(in.Get(), 0, kTail);
    source.SetObserver(&counter);
    ASSERT_EQ(source.Drain(), kS_OK);
    counter.End();

    std::vector<Byte> digest;
    ASSERT_TRUE(digests->Finish(c.Type, signedSize, source, digest));
    EXPECT_EQ(digest, DigestOf(c.Type == kMd5Type ? Md5() : Sha256(), data, signedSize));
    if (c.Lagging) EXPECT_GT(digests->SpilledBytes(), 0u);
    if (!c.Spills) EXPECT_EQ(digests->SpilledBytes(), 0u);
    // A file smaller than what fell behind took pieces in the place of hashed ones.
    if (c.Lagging && c.SpillLimit < data.size()) EXPECT_GT(digests->SpilledBytes(), c.SpillLimit);
    // Each digest is finished once; the one that was dropped cannot be finished after it.
    EXPECT_FALSE(digests->Finish(c.Type, signedSize, source, digest));
    EXPECT_FALSE(digests->Finish(c.Type == kMd5Type ? kSha256Type : kMd5Type, signedSize, source, digest));
  }
}

// Ended before the stream does (an unsigned archive, a failed read): the slow hasher is left
// where it is, and nothing waits for it to hash what is on the file.
TEST_F(PharStreamDigests, StopLeavesTheSlowHasher) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the digests hash in turn";
  const std::vector<Byte> data = Pseudorandom(40 * TPharStreamDigests::kSlotSize);
  struct TForward final : Tkav7zChunkObserver {
    TPharStreamDigests *To = nullptr;
    void Chunk(const Byte *d, UInt32 size) noexcept override { To->Chunk(d, size); }
  } forward;
  TCountingObserver counter(forward);
  std::vector<TPharStreamDigests::TGivenHasher> hashers;
  hashers.push_back({DigestAlgorithm::MD5, MakeRef<TSlowHasher, IHasher>(Md5(), &counter)});
  hashers.push_back({DigestAlgorithm::SHA256, Sha256()});
  for (auto &h : hashers) h.Hasher->Init();
  TPharStreamDigests digests(std::move(hashers), TPharStreamDigests::kSpillLimit);
  forward.To = &digests;
  TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data);
  Tkav7zForwardSource source(in.Get(), 0, kTail);
  source.SetObserver(&counter);
  ASSERT_EQ(source.Drain(), kS_OK);
  EXPECT_GT(digests.SpilledBytes(), 0u);
  counter.End();
  digests.Stop();
  std::vector<Byte> digest;
  EXPECT_FALSE(digests.Finish(kMd5Type, data.size() - 100, source, digest));
}

}  // namespace
