#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempDirectory.h"
#include "TestStreams.h"
#include "utils/Errors.h"
#include "utils/TempStream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kav_test;
namespace fs = std::filesystem;

namespace {

// Expected both from a scripted destination and from a real full file system.
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

// Makes a single Write call and does not loop, so a partial write shows up in the result and in
// processed.
HRESULT WriteAll(IOutStream *stream, const std::vector<Byte> &data, UInt32 *processed = nullptr) {
  return stream->Write(data.data(), static_cast<UInt32>(data.size()), processed);
}

// Seeks to an absolute offset, makes one Read and trims the result to the bytes delivered, so a
// short read appears as a shorter vector. It leaves the stream's position after the bytes read.
// EXPECT is used because ASSERT needs a function that returns void.
std::vector<Byte> ReadBack(Tkav7zTempStream *stream, UInt64 from, UInt32 count) {
  std::vector<Byte> out(count);
  UInt32 n = 0;
  EXPECT_EQ(stream->Seek(static_cast<Int64>(from), 0, nullptr), kS_OK);
  EXPECT_EQ(stream->Read(out.data(), count, &n), kS_OK);
  out.resize(n);
  return out;
}

// The range must lie inside v; nothing is clipped here, unlike in ReadBack.
std::vector<Byte> Slice(const std::vector<Byte> &v, size_t from, size_t count) {
  return std::vector<Byte>(v.begin() + from, v.begin() + from + count);
}

// Every test works in a private temporary directory, so that files left behind would show.
class TempStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Temp = std::make_unique<TScopedTempDirectory>("kav7z-temp-test-");
    Dir = Temp->Path();
  }
  void TearDown() override { Temp.reset(); }

  // Temporary files of this process that can still be reached: on Windows by their name in
  // the directory, on POSIX (where they never have a name) through the open descriptors.
  size_t LiveTempFiles() const {
    size_t count = 0;
#ifdef _WIN32
    for (const auto &entry : fs::directory_iterator(Dir)) {
      (void)entry;
      ++count;
    }
#else
    EXPECT_TRUE(fs::is_empty(Dir)) << "a temporary file has a name";
    // The descriptor links show resolved paths, so a temporary directory reached through a
    // symbolic link would not match without canonical. The closing slash keeps out the directory
    // itself and siblings whose names merely begin alike.
    std::string prefix = fs::canonical(Dir).string() + "/";
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      fs::path target = fs::read_symlink(entry.path(), ec);
      // Links that can no longer be read are skipped. Just the start of the target is compared,
      // because the link of an unlinked file carries a suffix after its path.
      if (!ec && target.string().rfind(prefix, 0) == 0) ++count;
    }
#endif
    return count;
  }

  std::unique_ptr<TScopedTempDirectory> Temp;
  fs::path Dir;
};

TEST_F(TempStreamTest, UpToOneBlockStaysInMemory) {
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{4096});
  // Exactly fills the block. A full block alone does not cause a spill; the next byte does.
  std::vector<Byte> data = Pattern(4096);
  UInt32 processed = 0;
  ASSERT_EQ(WriteAll(stream.Get(), data, &processed), kS_OK);
  EXPECT_EQ(processed, 4096u);
  EXPECT_FALSE(stream->HasTempFile());
  EXPECT_EQ(stream->GetSpilledSize(), 0u);
  EXPECT_EQ(LiveTempFiles(), 0u);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  stream->CopyTo(sink.Get());
  EXPECT_EQ(sink->Offered, std::vector<UInt32>{4096});
  EXPECT_EQ(sink->Received, data);
}

TEST_F(TempStreamTest, DefaultBlockIsOneMebibyte) {
  // A block size of 0 asks for the default.
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{0});
  EXPECT_EQ(stream->GetBlockSize(), 0x100000u);
}

TEST_F(TempStreamTest, OneByteBeyondTheBlockSpillsExactlyOneBlock) {
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{4096});
  ASSERT_EQ(WriteAll(stream.Get(), Pattern(4097)), kS_OK);
  EXPECT_TRUE(stream->HasTempFile());
  // The 4097th byte pushes the full block out and then sits alone in memory, so the file holds
  // 4096 bytes while the stream's size is 4097.
  EXPECT_EQ(stream->GetSpilledSize(), 4096u);
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 4097u);
  EXPECT_EQ(LiveTempFiles(), 1u);
}

TEST_F(TempStreamTest, TwoAndAHalfBlocksReadBackAcrossTheFileMemorySeam) {
  const UInt32 block = 65536;
  // 163840 bytes: two blocks of 65536 go to the file and 32768 bytes stay in memory.
  std::vector<Byte> data = Pattern(block * 5 / 2, 7);
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
  // Written in odd pieces, so that writes straddle the block edges.
  for (size_t at = 0; at < data.size();) {
    // Six pieces of 10007 end at 60042, so the seventh runs across the first block edge at 65536.
    UInt32 n = static_cast<UInt32>(std::min<size_t>(10007, data.size() - at));
    UInt32 done = 0;
    ASSERT_EQ(stream->Write(data.data() + at, n, &done), kS_OK);
    ASSERT_EQ(done, n);
    at += n;
  }
  EXPECT_EQ(stream->GetSpilledSize(), 2u * block);
  EXPECT_EQ(ReadBack(stream.Get(), 0, static_cast<UInt32>(data.size())), data);
  // Single reads that cross each seam, and a read past the end that stops at it.
  EXPECT_EQ(ReadBack(stream.Get(), block - 5, 10), Slice(data, block - 5, 10));
  // Three bytes come from the file and six from memory, yet one Read must deliver all nine.
  EXPECT_EQ(ReadBack(stream.Get(), 2 * block - 3, 9), Slice(data, 2 * block - 3, 9));
  EXPECT_EQ(ReadBack(stream.Get(), data.size() - 4, 100), Slice(data, data.size() - 4, 4));
  // Reading from beyond the end succeeds with nothing, as ReadBack also expects kS_OK.
  EXPECT_TRUE(ReadBack(stream.Get(), data.size() + 10, 100).empty());
}

TEST_F(TempStreamTest, RewritesInsideFileAndBlockKeepTheSize) {
  const UInt32 block = 1024;
  std::vector<Byte> data = Pattern(2500, 3);
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
  ASSERT_EQ(WriteAll(stream.Get(), data), kS_OK);
  const Byte patch[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  // With 2500 bytes in blocks of 1024, the file covers 0 to 2047 and memory the other 452. The
  // edit at 2045 therefore puts three bytes in each.
  struct Edit {
    UInt64 At;
  } edits[] = {{10}, {block * 2 - 3}, {2400}};  // in the file, across the seam, in the block
  for (const Edit &e : edits) {
    ASSERT_EQ(stream->Seek(static_cast<Int64>(e.At), 0, nullptr), kS_OK);
    UInt32 done = 0;
    ASSERT_EQ(stream->Write(patch, 6, &done), kS_OK);
    EXPECT_EQ(done, 6u);
    // The same edit is made to the expected data, so the final comparison covers the patched and
    // the untouched bytes.
    std::copy(patch, patch + 6, data.begin() + e.At);
  }
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 2500u);
  EXPECT_EQ(stream->GetSpilledSize(), 2u * block);
  EXPECT_EQ(ReadBack(stream.Get(), 0, 2500), data);
}

TEST_F(TempStreamTest, CopyToReadsTheFileInScratchChunksThenWritesTheTail) {
  const UInt32 block = 65536;
  std::vector<Byte> data = Pattern(3 * block + 10, 5);
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
  ASSERT_EQ(WriteAll(stream.Get(), data), kS_OK);
  // An odd position shows both that CopyTo starts from the beginning regardless and that it puts
  // the position back.
  ASSERT_EQ(stream->Seek(17, 0, nullptr), kS_OK);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  stream->CopyTo(sink.Get());
  // Three chunks come from the file and the last 10 bytes from memory. The chunk size is not the
  // block size: with 64-byte blocks, as in the failure test below, three blocks travel in one
  // chunk.
  EXPECT_EQ(sink->Offered, (std::vector<UInt32>{block, block, block, 10}));
  EXPECT_EQ(sink->Received, data);
  // The position is left where it was.
  UInt64 position = 0;
  // A seek of 0 from the current position just asks where the stream stands.
  ASSERT_EQ(stream->Seek(0, 1, &position), kS_OK);
  EXPECT_EQ(position, 17u);
}

// With a block larger than the 1 MiB pieces that go to the file ahead of the spill, rewrites
// inside the block after such a copy must still reach the file at the spill.
TEST_F(TempStreamTest, RewritesInsideALargeBlockSurviveTheEarlyCopyToTheFile) {
  const UInt32 block = 3 * 0x100000;
  std::vector<Byte> data = Pattern(4 * block + 12345, 21);
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
  const UInt32 piece = 512 * 1024;
  // Seeks before each piece and reads data by reference, so calling it again over a range that was
  // changed in the vector writes the new bytes.
  auto writeRange = [&](size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      UInt32 n = static_cast<UInt32>(std::min<size_t>(piece, to - at));
      ASSERT_EQ(stream->Seek(static_cast<Int64>(at), 0, nullptr), kS_OK);
      ASSERT_EQ(stream->Write(data.data() + at, n, nullptr), kS_OK);
      at += n;
    }
  };
  writeRange(0, block + 2 * 0x100000 + 100);  // one spill, then two pieces copied early
  ASSERT_EQ(stream->GetSpilledSize(), block);
  // Rewrite bytes in the first early piece, and in the second across a piece edge.
  for (size_t at : {size_t(block) + 1000, size_t(block) + 0x100000 - 7}) {
    // XOR with a nonzero value changes each byte, so a stale copy in the file cannot match by
    // chance.
    for (size_t i = 0; i < 20; ++i) data[at + i] ^= 0x5A;
    writeRange(at, at + 20);
  }
  // Continues at the old end and fills the remaining blocks, which forces the rewritten block out.
  // Had the rewrites reached memory alone, the old bytes would now come back from the file.
  writeRange(block + 2 * 0x100000 + 100, data.size());
  EXPECT_EQ(stream->GetSpilledSize(), 4u * block);
  EXPECT_EQ(ReadBack(stream.Get(), 0, static_cast<UInt32>(data.size())), data);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  stream->CopyTo(sink.Get());
  EXPECT_EQ(sink->Received, data);
}

TEST_F(TempStreamTest, CopyToRaisesTheDestinationsFailure) {
  // Three blocks in the file, read in one scratch chunk, and eight bytes in memory.
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{64});
  ASSERT_EQ(WriteAll(stream.Get(), Pattern(200)), kS_OK);
  // Call 1 carries the 192 bytes from the file and call 2 the last 8 from memory. A destination
  // that accepts nothing without reporting an error is raised as kS_FALSE. The same stream serves
  // all three rows, so a failed CopyTo must leave it fit for another.
  struct Case {
    StreamScript Script;
    HRESULT Raised;
    UInt32 Calls;
  } cases[] = {{{.FailAtCall = 2, .FailCode = kDiskFull}, kDiskFull, 2},  // the tail from memory
               {{.ZeroAtCall = 1}, kS_FALSE, 1},                         // the file part
               {{.FailAtCall = 1, .FailCode = kE_ABORT}, kE_ABORT, 1}};
  for (const Case &c : cases) {
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(c.Script);
    try {
      stream->CopyTo(sink.Get());
      // Needed because CopyTo has no result to check: without this line a copy that raised nothing
      // could go unnoticed.
      ADD_FAILURE() << "no failure raised";
    } catch (const EOleSysError &e) {
      EXPECT_EQ(e.ErrorCode, c.Raised);
    }
    EXPECT_EQ(sink->Calls, c.Calls);
  }
}

TEST_F(TempStreamTest, SizeAndSeekAnswers) {
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{16});
  EXPECT_EQ(stream->GetSize(nullptr), kE_POINTER);
  EXPECT_EQ(stream->SetSize(5), kE_NOTIMPL);
  ASSERT_EQ(WriteAll(stream.Get(), Pattern(20)), kS_OK);
  UInt64 position = 99;
  EXPECT_EQ(stream->Seek(-1, 0, &position), static_cast<HRESULT>(0x80070083u));
  EXPECT_EQ(position, 0u);
  // Four back from the end at 20 is 16. The unknown origin below must then leave the position at
  // 16, whereas the negative target above set it to 0.
  EXPECT_EQ(stream->Seek(-4, 2, &position), kS_OK);
  EXPECT_EQ(position, 16u);
  EXPECT_EQ(stream->Seek(0, 7, &position), static_cast<HRESULT>(0x80070001u));
  EXPECT_EQ(position, 16u);
  // Every interface answers for the one object.
  TkavRef<IOutStream> out(stream.Get());
  TkavRef<IInStream> in;
  TkavRef<Ikav7zTempStream> temp;
  TkavRef<IStreamGetSize> getSize;
  TkavRef<ISequentialOutStream> sequentialOut;
  EXPECT_EQ(out.QueryTo(in), kS_OK);
  EXPECT_EQ(out.QueryTo(temp), kS_OK);
  EXPECT_EQ(out.QueryTo(getSize), kS_OK);
  EXPECT_EQ(out.QueryTo(sequentialOut), kS_OK);
}

TEST_F(TempStreamTest, WriteAfterASeekPastTheEndLandsWhereAsked) {
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{256});
  std::vector<Byte> data = Pattern(40);
  ASSERT_EQ(stream->Seek(1000, 0, nullptr), kS_OK);
  ASSERT_EQ(WriteAll(stream.Get(), data), kS_OK);
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 1040u);
  // Asks for 100 and gets the 40 bytes that exist from there. What the skipped 1000 bytes read as
  // is not checked here.
  EXPECT_EQ(ReadBack(stream.Get(), 1000, 100), data);
}

TEST_F(TempStreamTest, ClearAndDestructionRemoveTheFile) {
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(UInt32{512});
  ASSERT_EQ(WriteAll(stream.Get(), Pattern(2000)), kS_OK);
  EXPECT_EQ(LiveTempFiles(), 1u);
#ifdef _WIN32
  // Named by a GUID in registry form, with no extension.
  std::wstring name = fs::directory_iterator(Dir)->path().filename().wstring();
  // 32 hexadecimal digits, four hyphens and two braces make 38 characters; the letters among the
  // digits must be upper case.
  ASSERT_EQ(name.size(), 38u);
  EXPECT_EQ(name.front(), L'{');
  EXPECT_EQ(name.back(), L'}');
  EXPECT_EQ(name.find_first_of(L"abcdef"), std::wstring::npos);
#endif
  stream->Clear();
  EXPECT_FALSE(stream->HasTempFile());
  EXPECT_EQ(LiveTempFiles(), 0u);
  UInt64 size = 99;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 0u);
  Byte b;
  UInt32 n = 9;
  EXPECT_EQ(stream->Read(&b, 1, &n), kS_OK);
  EXPECT_EQ(n, 0u);

  // Reused after Clear: a new spill makes a new file, and destruction removes it.
  std::vector<Byte> data = Pattern(1500, 9);
  // Written without a seek, so the comparison from offset 0 below also shows that Clear put the
  // position back to the start.
  ASSERT_EQ(WriteAll(stream.Get(), data), kS_OK);
  EXPECT_EQ(LiveTempFiles(), 1u);
  EXPECT_EQ(ReadBack(stream.Get(), 0, 1500), data);
  // Drops the test's reference, which destroys the stream and with it the file.
  stream.Reset();
  EXPECT_EQ(LiveTempFiles(), 0u);
}

TEST_F(TempStreamTest, FailedSpillReturnsItsCodeAndLeavesTheBlockForARetry) {
  const UInt32 block = 4096;
  std::vector<Byte> data = Pattern(block + 100, 4);
  TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
  SetTempDirectory(Dir / "missing");
  UInt32 processed = 0;
  HRESULT hr = WriteAll(stream.Get(), data, &processed);
#ifdef _WIN32
  EXPECT_EQ(hr, HResultFromWin32(ERROR_PATH_NOT_FOUND));
#else
  EXPECT_EQ(hr, HResultFromWin32(2));
#endif
  EXPECT_EQ(processed, block);
  EXPECT_FALSE(stream->HasTempFile());
  EXPECT_EQ(stream->GetSpilledSize(), 0u);
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, block);
  EXPECT_EQ(ReadBack(stream.Get(), 0, block), Slice(data, 0, block));

  SetTempDirectory(Dir);
  ASSERT_EQ(stream->Seek(block, 0, nullptr), kS_OK);
  ASSERT_EQ(stream->Write(data.data() + block, 100, &processed), kS_OK);
  EXPECT_EQ(processed, 100u);
  EXPECT_EQ(ReadBack(stream.Get(), 0, block + 100), data);
}

#ifndef _WIN32
// A real full disk: a child process mounts a 96 KiB tmpfs in a mount namespace of its own and
// points TMPDIR at it. The exit code tells which step went wrong; 77 means mounting is not
// allowed here.
int FullDiskChild() {
  if (unshare(CLONE_NEWNS) != 0) return 77;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  char dir[] = "/tmp/kav7z-full-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 77;
  if (mount("tmpfs", dir, "tmpfs", 0, "size=96k") != 0) return 77;
  setenv("TMPDIR", dir, 1);
  const UInt32 block = 65536;
  std::vector<Byte> data = Pattern(4 * block, 11);
  int result = 0;
  {
    TkavRef<Tkav7zTempStream> stream = MakeRef<Tkav7zTempStream>(block);
    UInt32 processed = 0;
    UInt64 size = 0;
    // One block fits on the disk; the second spill finds it full.
    // In the POSIX host's own words, "No space left on device" (ENOSPC in its errno facility).
    if (stream->Write(data.data(), 4 * block, &processed) != static_cast<HRESULT>(0x8800001Cu))
      result = 10;
    else if (processed != 2 * block || stream->GetSpilledSize() != block) result = 11;
    else if (stream->GetSize(&size) != kS_OK || size != 2 * block) result = 12;
    else if (ReadBack(stream.Get(), 0, 2 * block) != Slice(data, 0, 2 * block)) result = 13;
    else if (mount(nullptr, dir, nullptr, MS_REMOUNT, "size=1m") != 0) result = 14;
    else if (stream->Write(data.data() + 2 * block, 2 * block, &processed) != kS_OK ||
             processed != 2 * block)
      result = 15;
    else if (ReadBack(stream.Get(), 0, 4 * block) != data) result = 16;
  }
  umount(dir);
  rmdir(dir);
  return result;
}

TEST_F(TempStreamTest, FullDiskSurfacesAsItsHResultAndTheWriteCanBeRetried) {
  // The namespace, the mount and the changed TMPDIR stay in the child, so the tests that follow
  // are not affected.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips exit handlers and the flushing of inherited output buffers, which would otherwise
  // repeat the parent's test output.
  if (child == 0) _exit(FullDiskChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to interpret, so this comes before the code is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to mount a small file system";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step " << WEXITSTATUS(status);
}
#endif

}  // namespace
