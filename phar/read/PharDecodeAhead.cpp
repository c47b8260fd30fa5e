#include "phar/read/PharDecodeAhead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "hashing/HasherSearch.h"
#include "platform/TempFile.h"
#include "utils/Errors.h"
#include "utils/InStreams.h"
#include "utils/RangeInStream.h"
#include "utils/StreamUtils.h"

namespace {

// Collects a decoder's output in the job's memory; the bounded stream in front of it keeps
// it within the entry's size, which is what the memory holds.
class TMemoryOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  TMemoryOutStream(Byte *data, UInt64 capacity) : Data(data), Capacity(capacity) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    if (size > Capacity - Length) return kE_FAIL;
    std::memcpy(Data + Length, data, size);
    Length += size;
    if (processed != nullptr) *processed = size;
    return kS_OK;
  }

 private:
  Byte *Data;
  UInt64 Capacity;
  UInt64 Length = 0;
};

// Counts the bytes read through it, for the marks of the pieces.
class TCountingInStream : public TkavImplements<TkavInterfacedObject, ISequentialInStream> {
 public:
  explicit TCountingInStream(ISequentialInStream *source) : Source(source) {}

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override {
    UInt32 got = 0;
    const HRESULT hr = Source->Read(data, size, &got);
    Count += got;
    if (processed != nullptr) *processed = got;
    return hr;
  }

  UInt64 Count = 0;

 private:
  TkavRef<ISequentialInStream> Source;
};

// Passes a decoder's output into a pipe, each piece marked with the compressed bytes read
// by then; fails with E_ABORT once the reader cancelled, which stops the decoder.
class TPipeOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  TPipeOutStream(Tkav7zPiecePipe *pipe, const TCountingInStream *packed)
      : Pipe(pipe), Packed(packed) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    // Nothing raised may cross the host's decoder.
    try {
      if (!Pipe->Write(data, size, Packed->Count)) return kE_ABORT;
    } catch (const std::bad_alloc &) {
      return kE_OUTOFMEMORY;
    } catch (...) {
      return kE_FAIL;
    }
    if (processed != nullptr) *processed = size;
    return kS_OK;
  }

 private:
  Tkav7zPiecePipe *Pipe;
  const TCountingInStream *Packed;
};

// Hashes a decoder's output and drops it, publishing the compressed bytes read by then for
// the calling thread; fails with E_ABORT once cancelled, which stops the decoder.
class TCheckOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  TCheckOutStream(IHasher *crc, const TCountingInStream *packed, std::atomic<UInt64> &read,
                  const std::atomic<bool> &cancelled)
      : Crc(crc), Packed(packed), Read(read), Cancelled(cancelled) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    if (Cancelled.load(std::memory_order_relaxed)) return kE_ABORT;
    Crc->Update(data, size);
    Read.store(Packed->Count, std::memory_order_relaxed);
    if (processed != nullptr) *processed = size;
    return kS_OK;
  }

 private:
  IHasher *Crc;
  const TCountingInStream *Packed;
  std::atomic<UInt64> &Read;
  const std::atomic<bool> &Cancelled;
};

// What an extraction may stage: at most kStageLimit, and half of what the temporary folder's
// disk has free, provided that the folder takes a file (which goes again at once); 0 where
// it does not, or has no room for a few pieces, or the system does not tell.
UInt64 StagingRoom() noexcept {
  const UInt64 room = std::min(TPharDecodeAhead::kStageLimit, platform::TempSpaceFree() / 2);
  if (room < TPharDecodeAhead::kMinStageRoom) return 0;
  try {
    platform::TempFile probe;
    probe.Create();
  } catch (...) {
    return 0;
  }
  return room;
}

}  // namespace

TPharDecodeAhead::TPharDecodeAhead(const Tkav7zCompressCodecsInfo *codecs, unsigned threads,
                                   TArchiveSourceRef archive,
                                   TWorkers::TStarter starter, TLarge large)
    : Codecs(codecs),
      Archive(std::move(archive)),
      StageRoom(large == TLarge::kStaged ? StagingRoom() : 0),
      Large(large == TLarge::kStaged && StageRoom == 0 ? TLarge::kInPieces : large),
      PiecePool(Large == TLarge::kStaged ? kSharedPieces : kSharedPieces + kLentPieces,
                kSharedReserve, StageRoom),
      Lending(Large != TLarge::kStaged),
      Workers(threads, kRingBudget, kMaxJobs, std::move(starter)) {}

TPharDecodeAhead::~TPharDecodeAhead() {
  // A worker that waits for its pieces to be taken stops, and so does one that checks; the
  // workers then end before the pipes go.
  for (TPiped &piped : Pipes) piped.Cancel();
}

bool TPharDecodeAhead::MakeDecoders(int slot, UInt64 method) {
  std::vector<TkavRef<ICompressCoder>> &decoders = Decoders[slot];
  if (!decoders.empty()) return true;
  std::vector<TkavRef<ICompressCoder>> made(Workers.Threads());
  for (TkavRef<ICompressCoder> &decoder : made) {
    decoder = FindDecoder(Codecs, method);
    if (!decoder) return false;
  }
  decoders = std::move(made);
  return true;
}

bool TPharDecodeAhead::Submit(size_t position, int slot, UInt64 method, UInt64 offset,
                              UInt32 packSize, UInt32 size) {
  if (!MakeDecoders(slot, method)) return false;
  if (!Small(packSize, size))
    return Large == TLarge::kChecked ? SubmitChecked(position, slot, offset, packSize, size)
                                     : SubmitLarge(position, slot, offset, packSize, size);
  // The compressed bytes are read here, into the job's memory, and the decoded ones follow
  // them there. A read that fails is raised in the entry's turn, after the entries before it
  // reached the host.
  auto read = [this, offset, packSize](TResult &result, Byte *memory) {
    UInt32 read = 0;
    const HRESULT hr = Archive->ReadAt(offset, memory, packSize, &read);
    result.ReadResult = hr == kS_FALSE ? kS_OK : hr;
    result.Read = read;
  };
  auto decode = [this, slot, packSize, size](TResult &result, unsigned worker, Byte *memory) {
    CheckOk(result.ReadResult);
    Decode(Decoders[slot][worker].Get(), memory, result.Read, packSize, memory + packSize, size,
           result);
  };
  Positions.push_back(position);
  try {
    Workers.Submit(UInt64{packSize} + size, read, decode);
  } catch (...) {
    Positions.pop_back();
    throw;
  }
  RingPeak = std::max(RingPeak, Workers.Held());
  PiecePool.Beside(Workers.Held());
  return true;
}

void TPharDecodeAhead::EndLending() {
  Lending = false;
  PiecePool.Shrink(kSharedPieces, kPieceBudget);
}

void TPharDecodeAhead::QueueLarge(size_t position, TWorkers::TWork decode) {
  Positions.push_back(position);
  try {
    Workers.Submit(0, nullptr, std::move(decode));
  } catch (...) {
    Positions.pop_back();
    Pipes.pop_back();
    throw;
  }
  LargePeak = std::max(LargePeak, Pipes.size());
}

bool TPharDecodeAhead::SubmitLarge(size_t position, int slot, UInt64 offset, UInt32 packSize,
                                   UInt32 size) {
  // Queued with no worker, the job would run here at once and wait for itself.
  if (!Workers.Parallel()) return false;
  auto made = std::make_unique<Tkav7zPiecePipe>(
      Large == TLarge::kStaged ? kStagedPieces : kPieces, kPieceSize, &PiecePool,
      kSharedPieces + kLentPieces);
  Tkav7zPiecePipe *pipe = made.get();
  Pipes.push_back(TPiped{position, slot, std::move(made), nullptr});
  auto decode = [this, slot, pipe, offset, packSize, size](TResult &result, unsigned worker,
                                                           Byte *) {
    // Whatever happens, the reader learns the end of the pieces.
    struct TCloser {
      Tkav7zPiecePipe *Pipe;
      ~TCloser() { Pipe->Close(); }
    } closer{pipe};
    TkavRef<ISequentialInStream> window = MakeRef<Tkav7zRangeInStream, ISequentialInStream>(
        Archive, offset, packSize);
    TkavRef<TCountingInStream> packed = MakeRef<TCountingInStream>(window.Get());
    TkavRef<ISequentialOutStream> out =
        MakeRef<TPipeOutStream, ISequentialOutStream>(pipe, packed.Get());
    result.Run = RunPharDecoder(Decoders[slot][worker].Get(), packed.Get(), packSize, out.Get(),
                                size, nullptr);
  };
  QueueLarge(position, std::move(decode));
  return true;
}

bool TPharDecodeAhead::SubmitChecked(size_t position, int slot, UInt64 offset,
                                     UInt32 packSize, UInt32 size) {
  if (!Workers.Parallel()) return false;
  if (Crcs.empty()) {
    std::vector<TkavRef<IHasher>> made(Workers.Threads());
    for (TkavRef<IHasher> &crc : made) crc = GetCRC32Hasher(Codecs);
    Crcs = std::move(made);
  }
  auto made = std::make_unique<TCheck>();
  TCheck *check = made.get();
  Pipes.push_back(TPiped{position, slot, nullptr, std::move(made)});
  auto decode = [this, slot, check, offset, packSize, size](TResult &result, unsigned worker,
                                                            Byte *) {
    IHasher *crc = Crcs[worker].Get();
    crc->Init();
    TkavRef<ISequentialInStream> window = MakeRef<Tkav7zRangeInStream, ISequentialInStream>(
        Archive, offset, packSize);
    TkavRef<TCountingInStream> packed = MakeRef<TCountingInStream>(window.Get());
    TkavRef<ISequentialOutStream> out = MakeRef<TCheckOutStream, ISequentialOutStream>(
        crc, packed.Get(), check->Read, check->Cancelled);
    result.Run = RunPharDecoder(Decoders[slot][worker].Get(), packed.Get(), packSize, out.Get(),
                                size, nullptr);
    result.Crc = FinalCRC32(crc);
  };
  QueueLarge(position, std::move(decode));
  return true;
}

TPharDecodeAhead::TResult TPharDecodeAhead::Take() {
  const size_t position = Positions.front();
  Positions.pop_front();
  if (!Pipes.empty() && Pipes.front().Position == position) {
    TResult result;
    result.Pieces = Pipes.front().Pipe.get();
    if (Pipes.front().Check) result.Checking = &Pipes.front().Check->Read;
    return result;
  }
  TResult result = Workers.TakeFront();
  PiecePool.Beside(Workers.Held());
  return result;
}

TPharDecodeAhead::TResult TPharDecodeAhead::Finish(bool cancel) {
  // The pipe or the check goes only once its worker is done with it, which TakeFront waits
  // for.
  TPiped piped = std::move(Pipes.front());
  Pipes.pop_front();
  if (!cancel) return Workers.TakeFront();
  piped.Cancel();
  try {
    Workers.TakeFront();
  } catch (...) {
    // The entry is skipped: how its decoding ended is nobody's concern.
  }
  return TResult();
}

void TPharDecodeAhead::Decode(ICompressCoder *decoder, const Byte *packed, UInt32 read,
                              UInt64 packSize, Byte *decoded, UInt32 size, TResult &result) {
  TkavRef<Ikav7zFixedMemoryInStream> memory =
      MakeRef<Tkav7zFixedMemoryInStream, Ikav7zFixedMemoryInStream>(packed, read, false);
  TkavRef<ISequentialOutStream> out = MakeRef<TMemoryOutStream, ISequentialOutStream>(decoded, size);
  result.Run = RunPharDecoder(decoder, memory.Get(), packSize, out.Get(), size, nullptr);
  result.Data = decoded;
  result.Length = result.Run.Written;
}
