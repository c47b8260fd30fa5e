#include "phar/PharDecodeAhead.h"

#include <cstring>

#include "utils/Errors.h"
#include "utils/InStreams.h"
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

}  // namespace

bool TPharDecodeAhead::Submit(size_t position, int slot, UInt64 method, IInStream *archive,
                              UInt64 offset, UInt32 packSize, UInt32 size) {
  std::vector<TkavRef<ICompressCoder>> &decoders = Decoders[slot];
  if (decoders.empty()) {
    std::vector<TkavRef<ICompressCoder>> made(Workers.Threads());
    for (TkavRef<ICompressCoder> &decoder : made) {
      decoder = FindDecoder(Codecs, method);
      if (!decoder) return false;
    }
    decoders = std::move(made);
  }
  // The compressed bytes are read here, into the job's memory, and the decoded ones follow
  // them there. A read that fails is raised in the entry's turn, after the entries before it
  // reached the host.
  auto read = [archive, offset, packSize](TResult &result, Byte *memory) {
    UInt32 read = 0;
    HRESULT hr = archive->Seek(static_cast<Int64>(offset), kSeekSet, nullptr);
    if (hr == kS_OK) hr = ReadFull(archive, memory, packSize, &read);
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
  return true;
}

TPharDecodeAhead::TResult TPharDecodeAhead::Take() {
  Positions.pop_front();
  return Workers.TakeFront();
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
