#include "phar/PharDecodeAhead.h"

#include "utils/InStreams.h"

namespace {

// Collects a decoder's output in memory; the bounded stream in front of it keeps it within
// the entry's size.
class TMemoryOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  explicit TMemoryOutStream(std::vector<Byte> &data) : Data(data) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    try {
      const Byte *p = static_cast<const Byte *>(data);
      Data.insert(Data.end(), p, p + size);
    } catch (const std::bad_alloc &) {
      return kE_OUTOFMEMORY;
    }
    if (processed != nullptr) *processed = size;
    return kS_OK;
  }

 private:
  std::vector<Byte> &Data;
};

}  // namespace

TPharDecodeAhead::~TPharDecodeAhead() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
    Queue.clear();
  }
  Queued.notify_all();
  for (std::thread &worker : Workers) worker.join();
}

void TPharDecodeAhead::Submit(size_t key, TkavRef<ICompressCoder> decoder,
                              std::vector<Byte> packed, UInt64 packSize, UInt32 size) {
  auto job = std::make_unique<TJob>();
  job->Decoder = std::move(decoder);
  job->Packed = std::move(packed);
  job->PackSize = packSize;
  job->Size = size;
  TJob *queued = job.get();
  Jobs.emplace(key, std::move(job));
  {
    std::lock_guard<std::mutex> guard(Lock);
    Queue.push_back(queued);
  }
  Queued.notify_one();
  // Workers start with the first job; a failure to start one leaves the others (or, with
  // none at all, the job is decoded when it is taken).
  if (Workers.size() < Threads && Workers.size() < Jobs.size()) {
    try {
      Workers.emplace_back([this] { Work(); });
    } catch (const std::system_error &) {
    }
  }
}

TPharDecodeAhead::TResult TPharDecodeAhead::Take(size_t key) {
  auto found = Jobs.find(key);
  std::unique_ptr<TJob> job = std::move(found->second);
  Jobs.erase(found);
  bool decodeHere = false;
  {
    std::unique_lock<std::mutex> guard(Lock);
    if (Workers.empty()) {
      for (auto it = Queue.begin(); it != Queue.end(); ++it)
        if (*it == job.get()) {
          Queue.erase(it);
          decodeHere = true;
          break;
        }
    }
    if (!decodeHere) Finished.wait(guard, [&] { return job->Done; });
  }
  if (decodeHere) Decode(*job);
  job->Result.Decoder = std::move(job->Decoder);
  return std::move(job->Result);
}

void TPharDecodeAhead::Work() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Queued.wait(guard, [&] { return Stopping || !Queue.empty(); });
    if (Stopping) return;
    TJob *job = Queue.front();
    Queue.pop_front();
    guard.unlock();
    Decode(*job);
    guard.lock();
    job->Done = true;
    Finished.notify_all();
  }
}

void TPharDecodeAhead::Decode(TJob &job) {
  try {
    job.Result.Data.reserve(job.Size);
    TkavRef<Ikav7zFixedMemoryInStream> memory =
        MakeRef<Tkav7zFixedMemoryInStream, Ikav7zFixedMemoryInStream>(
            job.Packed.data(), static_cast<UInt32>(job.Packed.size()), false);
    TkavRef<ISequentialOutStream> out =
        MakeRef<TMemoryOutStream, ISequentialOutStream>(job.Result.Data);
    job.Result.Run = RunPharDecoder(job.Decoder.Get(), memory.Get(), job.PackSize, out.Get(),
                                    job.Size, nullptr);
  } catch (...) {
    job.Result.Failure = std::current_exception();
  }
  std::vector<Byte>().swap(job.Packed);
}
