/*
 * Compresses entries side by side yet writes them out in the order they were added. The calling
 * thread stages an entry's bytes in a job, queues it, and later writes the result of the front
 * job; workers take jobs from Waiting and fill their Out streams. Jobs owns the jobs and keeps
 * their order, and workers never touch it; Waiting, Stopping and each job's Done are shared with
 * them under Lock. Add can return with entries still unwritten, so Flush has to come last.
 */
#include "phar/PharEncodeQueue.h"

#include <algorithm>

#include "utils/Errors.h"
#include "utils/StreamUtils.h"

TPharEncodeQueue::TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs,
                                   const TPharCompression &options, Tkav7zProgress *progress,
                                   ISequentialOutStream *out, Byte *buffer, UInt32 bufferSize)
    : Class(options.Class()), Progress(progress), Out(out), Buffer(buffer), BufferSize(bufferSize) {
  Encoders.push_back(std::make_unique<TPharEntryEncoder>(codecs, options));
  UInt32 threads = options.ThreadCount();
  if (threads > 1) StartWorkers(codecs, options, std::min<UInt32>(threads, kMaxInFlight / 2));
}

TPharEncodeQueue::~TPharEncodeQueue() { StopWorkers(); }

// The encoders come from the host's catalogue on the calling thread; the workers only run them.
void TPharEncodeQueue::StartWorkers(const Tkav7zCompressCodecsInfo &codecs,
                                    const TPharCompression &options, UInt32 count) {
  while (Encoders.size() < count)
    Encoders.push_back(std::make_unique<TPharEntryEncoder>(codecs, options));
  try {
    for (auto &encoder : Encoders) {
      TPharEntryEncoder *e = encoder.get();
      Workers.emplace_back([this, e] { Work(*e); });
    }
  } catch (const std::system_error &) {
    // A system that gives fewer threads gets the work done with those it gave.
  }
  // Two jobs per worker keep one ready while another is encoded: 4 workers give a limit of 8,
  // within kMaxInFlight.
  if (!Workers.empty()) MaxInFlight = std::min(2 * Workers.size(), kMaxInFlight);
}

// A job being encoded runs to its end before the join; those still in Waiting are dropped, as
// Stopping is tested first.
void TPharEncodeQueue::StopWorkers() noexcept {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
  }
  WorkReady.notify_all();
  for (std::thread &worker : Workers) worker.join();
  Workers.clear();
}

void TPharEncodeQueue::Work(TPharEntryEncoder &encoder) noexcept {
  for (;;) {
    TJob *job = nullptr;
    {
      std::unique_lock<std::mutex> guard(Lock);
      WorkReady.wait(guard, [this] { return Stopping || !Waiting.empty(); });
      if (Stopping) return;
      job = Waiting.front();
      Waiting.pop_front();
    }
    Encode(*job, encoder);
    {
      // Once Done is set the calling thread may write and destroy the job, so the worker must not
      // touch it after this block.
      std::lock_guard<std::mutex> guard(Lock);
      job->Done = true;
    }
    JobDone.notify_all();
  }
}

// The outcome stays in Result until WriteFront checks it, so a failure surfaces on the calling
// thread in the entry's turn.
void TPharEncodeQueue::Encode(TJob &job, TPharEntryEncoder &encoder) noexcept {
  job.Result = GuardHResult([&] {
    job.Encoded = encoder.Encode(job.In.Get(), job.Out.Get());
    return kS_OK;
  });
}

// Needs no lock: streams are taken in Add and given back in WriteFront, both on the calling
// thread.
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
  while (Jobs.size() >= MaxInFlight) WriteFront(true);
  auto job = std::make_unique<TJob>();
  job->Item = &item;
  job->In = TakeStream();
  job->Out = TakeStream();
  UInt64 copied = 0;
  // One byte past what a 32-bit size holds is enough to refuse the entry.
  CheckOk(CopyStreamCount(Buffer, BufferSize, Progress, in, job->In.Get(), UInt64{0xFFFFFFFFu} + 1,
                          &copied));
  if (copied > 0xFFFFFFFFu) RaiseOleSysError(kFileTooLarge);
  job->Size = copied;
  TJob *queued = job.get();
  Jobs.push_back(std::move(job));
  if (Workers.empty()) {
    Encode(*queued, *Encoders.front());
    queued->Done = true;
  } else {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Waiting.push_back(queued);
    }
    WorkReady.notify_one();
  }
  while (!Jobs.empty() && WriteFront(false)) {
  }
}

// Returns false only when told not to wait and the front job is unfinished, even if later ones are
// done; that keeps the order.
bool TPharEncodeQueue::WriteFront(bool wait) {
  TJob &job = *Jobs.front();
  {
    std::unique_lock<std::mutex> guard(Lock);
    if (!wait && !job.Done) return false;
    JobDone.wait(guard, [&job] { return job.Done; });
  }
  CheckOk(job.Result);
  Tkav7zPharFile &item = *job.Item;
  // What the host delivered counts, not the size it declared.
  item.Size = static_cast<UInt32>(job.Size);
  item.CRC = job.Encoded.CRC;
  item.Flags &= ~kPharCompressionMask;
  // A tie is stored: 100 bytes that encode to 100 go out from In with no compression flag, while
  // 99 go out from Out.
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
  return true;
}

void TPharEncodeQueue::Flush() {
  while (!Jobs.empty()) WriteFront(true);
}
