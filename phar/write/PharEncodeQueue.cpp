#include "phar/write/PharEncodeQueue.h"

#include <algorithm>

#include "phar/format/CompressionKind.h"
#include "platform/HostErrors.h"
#include "utils/Errors.h"
#include "utils/StreamUtils.h"

namespace {
// A staging block for an entry the host says has `declared` bytes; an entry that turns out
// larger spills the rest to a temporary file.
UInt32 StageBlockSize(UInt64 declared) noexcept {
  const UInt64 rounded = (declared + TPharEncodeQueue::kMinStageBlock - 1) /
                         TPharEncodeQueue::kMinStageBlock * TPharEncodeQueue::kMinStageBlock;
  return static_cast<UInt32>(std::clamp<UInt64>(rounded, TPharEncodeQueue::kMinStageBlock,
                                                TPharEncodeQueue::kMaxStageBlock));
}
}  // namespace

// The encoders come from the host's catalogue on the calling thread; the workers only run them.
TPharEncodeQueue::TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs,
                                   const TPharCompression &options, Tkav7zProgress *progress,
                                   ISequentialOutStream *out, UInt64 outStart, Byte *buffer,
                                   UInt32 bufferSize,
                                   TWorkers::TStarter starter)
    : Class(options.Class()),
      Progress(progress),
      Out(out),
      OutPosition(outStart),
      Buffer(buffer),
      BufferSize(bufferSize),
      Threads(options.ThreadCount()),
      Workers(Threads, kBudget, kMaxJobs, std::move(starter)) {
  while (Encoders.size() < Workers.Threads())
    Encoders.push_back(std::make_unique<TPharEntryEncoder>(codecs, options));
}

void TPharEncodeQueue::Add(size_t index, UInt64 declaredSize, ISequentialInStream *in) {
  const UInt32 block = StageBlockSize(declaredSize);
  // Compression that pays has its result within three quarters of the bytes as a rule; the
  // rest of a larger result, one that will be stored instead, spills.
  const UInt32 outBlock = StageBlockSize(UInt64{block} * 3 / 4);
  const UInt64 bytes = UInt64{block} + outBlock;
  while (!Workers.Fits(0) || !Spans.Fits(bytes)) WriteDone();
  // An encoder with threads of its own (BZip2) gets those that the entries in flight leave
  // free, so that one large entry alone still keeps every core busy.
  const UInt32 coderThreads =
      std::max<UInt32>(1, Threads / static_cast<UInt32>(Workers.Count() + 1));
  const UInt64 span = Spans.Take(bytes);
  Byte *memory = Spans.At(span);
  auto stage = [&](TResult &result, Byte *) {
    result.Index = index;
    result.SpanOffset = span;
    result.SpanSize = bytes;
    result.In = new Tkav7zTempStream(memory, block);
    result.Out = new Tkav7zTempStream(memory + block, outBlock);
    // One byte past what a 32-bit size holds is enough to refuse the entry.
    CheckOk(CopyStreamCount(Buffer, BufferSize, Progress, in, result.In.Get(),
                            UInt64{0xFFFFFFFFu} + 1, &result.Size));
    if (result.Size > 0xFFFFFFFFu) RaiseOleSysError(platform::kFileTooLargeError);
  };
  try {
    Workers.Submit(0, stage, [this, coderThreads](TResult &result, unsigned worker, Byte *) {
      result.Encoded = Encoders[worker]->Encode(result.In.Get(), result.Out.Get(), coderThreads);
    });
  } catch (...) {
    // Nothing was queued: the streams that used the span are gone with the job.
    Spans.Give(span, bytes);
    throw;
  }
  while (!Workers.Empty() && Workers.AnyDone()) WriteDone();
}

void TPharEncodeQueue::WriteDone() {
  TResult staged = Workers.TakeFirstDone();
  const TPharEncoded &encoded = staged.Encoded;
  TPharWrittenEntry written;
  // What the host delivered counts, not the size it declared.
  written.Size = static_cast<UInt32>(staged.Size);
  written.CRC = encoded.CRC;
  written.StagedOffset = OutPosition;
  if (encoded.PackSize < staged.Size) {
    written.Compression = CompressionKind(Class).Value;
    written.PackSize = static_cast<UInt32>(encoded.PackSize);
    staged.Out->CopyTo(Out);
  } else {
    written.PackSize = written.Size;
    staged.In->CopyTo(Out);
  }
  OutPosition += written.PackSize;
  Done.push_back({staged.Index, written});
  // The streams go before their memory does.
  staged.In.Reset();
  staged.Out.Reset();
  Workers.Release();
  Spans.Give(staged.SpanOffset, staged.SpanSize);
}

void TPharEncodeQueue::Flush() {
  while (!Workers.Empty()) WriteDone();
}
