#include "phar/PharEncodeQueue.h"

#include "utils/Errors.h"
#include "utils/StreamUtils.h"

namespace {
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DFu);
}

TPharEncodeQueue::TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs,
                                   const TPharCompression &options, Tkav7zProgress *progress,
                                   ISequentialOutStream *out, Byte *buffer, UInt32 bufferSize)
    : Class(options.Class()), Progress(progress), Out(out), Buffer(buffer), BufferSize(bufferSize) {
  Encoder = std::make_unique<TPharEntryEncoder>(codecs, options);
}

TPharEncodeQueue::~TPharEncodeQueue() = default;

TkavRef<Tkav7zTempStream> TPharEncodeQueue::TakeStream() {
  if (FreeStreams.empty()) return TkavRef<Tkav7zTempStream>(new Tkav7zTempStream(kStageBlockSize));
  TkavRef<Tkav7zTempStream> stream = FreeStreams.back();
  FreeStreams.pop_back();
  return stream;
}

void TPharEncodeQueue::GiveBack(TkavRef<Tkav7zTempStream> &stream) {
  stream->Clear();
  FreeStreams.push_back(stream);
  stream.Reset();
}

void TPharEncodeQueue::Add(Tkav7zPharFile &item, ISequentialInStream *in) {
  auto job = std::make_unique<TJob>();
  job->Item = &item;
  job->In = TakeStream();
  job->Out = TakeStream();
  UInt64 copied = 0;
  CheckOk(CopyStreamToEnd(Buffer, BufferSize, Progress, in, job->In.Get(), &copied));
  if (copied > 0xFFFFFFFFu) RaiseOleSysError(kFileTooLarge);
  job->Size = copied;
  Encode(*job, *Encoder);
  Jobs.push_back(std::move(job));
  WriteFront();
}

void TPharEncodeQueue::Encode(TJob &job, TPharEntryEncoder &encoder) noexcept {
  job.Result = GuardHResult([&] {
    job.Encoded = encoder.Encode(job.In.Get(), job.Out.Get());
    return kS_OK;
  });
}

void TPharEncodeQueue::WriteFront() {
  TJob &job = *Jobs.front();
  CheckOk(job.Result);
  Tkav7zPharFile &item = *job.Item;
  // What the host delivered counts, not the size it declared.
  item.Size = static_cast<UInt32>(job.Size);
  item.CRC = job.Encoded.CRC;
  item.Flags &= ~kPharCompressionMask;
  if (job.Encoded.PackSize < job.Size) {
    item.Flags |= PharCompressionClasses[Class].Value;
    item.PackSize = static_cast<UInt32>(job.Encoded.PackSize);
    job.Out->CopyTo(Out);
  } else {
    item.PackSize = item.Size;
    job.In->CopyTo(Out);
  }
  GiveBack(job.In);
  GiveBack(job.Out);
  Jobs.pop_front();
}

void TPharEncodeQueue::Flush() {
  while (!Jobs.empty()) WriteFront();
}
