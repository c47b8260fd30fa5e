// Peak memory of an item stream: loads the built plug-in as the host does, opens a generated
// archive (no file, no memory for its data) whose one stored entry is SIZE MiB of zeros with
// a mark at its start, middle and end, takes the entry's stream with GetStream and reads it
// to the end in 1 MiB reads, as the host does when it opens an archive kept inside.
//
//   getstream_memory PLUGIN [SIZE_MIB]    (default 1024)
//
// Prints the program's peak resident memory before GetStream and after the last read, and
// what the reading added; fails when a byte or the size is wrong.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testhost/GeneratedInStream.h"
#include "testhost/OpenCallback.h"
#include "testhost/PluginLoader.h"

using namespace testhost;

namespace {

constexpr GUID kPharClassId{
    0x396FD0AF, 0x92D5, 0x47DB, {0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB}};
constexpr UInt32 kChunk = 1u << 20;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "getstream_memory: %s\n", what.c_str());
  std::exit(1);
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void PutU32(std::string &out, UInt32 v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The stub and manifest of an archive with one stored entry "big.bin" of `size` bytes, whose
// data follows them.
std::string Head(UInt32 size) {
  const std::string name = "big.bin";
  std::string entry;
  PutU32(entry, static_cast<UInt32>(name.size()));
  entry += name;
  PutU32(entry, size);   // size
  PutU32(entry, 0);      // time
  PutU32(entry, size);   // packed size
  PutU32(entry, 0);      // CRC, which an item stream does not check
  PutU32(entry, 0x1A4);  // stored, rw-r--r--
  PutU32(entry, 0);      // metadata
  std::string head = "<?php __HALT_COMPILER(); ?>\r\n";
  PutU32(head, static_cast<UInt32>(18 + entry.size()));
  PutU32(head, 1);
  head += std::string("\x11\x10", 2);  // API 1.1.1
  PutU32(head, 0);                     // global flags: no signature
  PutU32(head, 0);                     // alias
  PutU32(head, 0);                     // metadata
  return head + entry;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) Fail("usage: getstream_memory PLUGIN [SIZE_MIB]");
  const UInt64 mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  if (mib == 0 || mib > 4095) Fail("SIZE_MIB must be 1 to 4095");
  const UInt32 size = static_cast<UInt32>(mib << 20);

  TPluginLoader plugin;
  if (!plugin.Load(argv[1])) Fail(plugin.Error);
  THostRef<IInArchive> archive;
  if (plugin.CreateObject(&kPharClassId, &IInArchive::iid, archive.OutVoid()) != kS_OK)
    Fail("no PHAR handler");

  const std::string head = Head(size);
  const std::string marks[] = {"the start of the entry", "the middle of the entry",
                               "the end of the entry"};
  const UInt64 at[] = {0, size / 2, size - marks[2].size()};
  auto stream = MakeHost<TGeneratedInStream>(head.size() + UInt64{size});
  stream->Place(0, head);
  for (int i = 0; i < 3; ++i) stream->Place(head.size() + at[i], marks[i]);
  auto callback = MakeHost<TOpenCallback>(L"big.phar");
  const UInt64 maxCheck = 0;
  if (archive->Open(stream.Get(), &maxCheck, callback.Get()) != kS_OK) Fail("Open failed");

  // The host's buffer, before the figure is taken.
  std::vector<Byte> buffer(kChunk, 1);
  const double before = PeakMiB();
  const auto started = std::chrono::steady_clock::now();

  THostRef<IInArchiveGetStream> getStream;
  if (archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()) != kS_OK)
    Fail("no IInArchiveGetStream");
  THostRef<ISequentialInStream> in;
  const HRESULT got = getStream->GetStream(1, in.Out());
  if (got != kS_OK || !in) Fail("GetStream answered " + std::to_string(got));
  UInt64 total = 0;
  int seen = 0;
  for (;;) {
    UInt32 n = 0;
    if (in->Read(buffer.data(), kChunk, &n) != kS_OK) Fail("a read failed");
    if (n == 0) break;
    for (int i = 0; i < 3; ++i)
      if (at[i] >= total && at[i] < total + n)
        seen += std::memcmp(buffer.data() + (at[i] - total), marks[i].data(),
                            std::min<UInt64>(marks[i].size(), total + n - at[i])) == 0;
    total += n;
  }
  in.Reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double after = PeakMiB();
  archive->Close();
  if (total != size) Fail("read " + std::to_string(total) + " bytes of " + std::to_string(size));
  if (seen != 3) Fail("the marks in the entry are not where they were put");

  std::printf("GetStream of a %llu MiB stored entry, read in 1 MiB reads in %.2f s\n",
              static_cast<unsigned long long>(mib), seconds);
  std::printf("peak resident memory (MiB): %.1f before GetStream, %.1f after reading, %.1f above\n",
              before, after, after - before);
  return 0;
}
