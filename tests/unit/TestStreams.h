// Scripted stand-ins for the host's streams, callbacks and hashers, for the stream and
// hashing tests: each records what it was asked and can fail, deliver short, accept nothing
// or claim too much at a chosen call.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

namespace kav_test {

// What a scripted stream does at one call; calls are counted from 1.
struct StreamScript {
  UInt32 MaxPerCall = 0;        // 0: as much as asked
  UInt32 FailAtCall = 0;        // 0: never
  HRESULT FailCode = kE_FAIL;
  UInt32 FailCount = 0;         // bytes reported as done with the failure
  UInt32 ZeroAtCall = 0;        // S_OK with nothing done
  UInt32 OverReportAtCall = 0;  // S_OK claiming one byte more than asked

  // What call `call` of a transfer of `size` bytes, `available` of which there are, does:
  // the bytes it moves, the count it reports and its result.
  struct Turn {
    UInt32 Moved, Reported;
    HRESULT Result;
  };
  Turn At(UInt32 call, UInt32 size, size_t available) const {
    UInt32 n = static_cast<UInt32>(std::min<size_t>(size, available));
    if (MaxPerCall != 0 && n > MaxPerCall) n = MaxPerCall;
    if (call == FailAtCall) {
      const UInt32 partial = std::min(n, FailCount);
      return {partial, partial, FailCode};
    }
    if (call == ZeroAtCall) n = 0;
    if (call == OverReportAtCall) return {0, size + 1, kS_OK};
    return {n, n, kS_OK};
  }
};

class ScriptedInStream : public TkavImplements<TkavInterfacedObject, ISequentialInStream> {
 public:
  explicit ScriptedInStream(std::vector<Byte> data, StreamScript script = {})
      : Data(std::move(data)), Script(script) {}

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override {
    Asked.push_back(size);
    const StreamScript::Turn turn = Script.At(++Calls, size, Data.size() - Offset);
    if (turn.Moved > 0) std::memcpy(data, Data.data() + Offset, turn.Moved);
    Offset += turn.Moved;
    if (processed) *processed = turn.Reported;
    return turn.Result;
  }

  std::vector<Byte> Data;
  StreamScript Script;
  size_t Offset = 0;
  UInt32 Calls = 0;
  std::vector<UInt32> Asked;
};

class ScriptedOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  explicit ScriptedOutStream(StreamScript script = {}) : Script(script) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    Offered.push_back(size);
    const StreamScript::Turn turn = Script.At(++Calls, size, size);
    const Byte *p = static_cast<const Byte *>(data);
    Received.insert(Received.end(), p, p + turn.Moved);
    if (processed) *processed = turn.Reported;
    return turn.Result;
  }

  StreamScript Script;
  UInt32 Calls = 0;
  std::vector<UInt32> Offered;
  std::vector<Byte> Received;
};

class RecordingProgress : public TkavImplements<TkavInterfacedObject, IProgress> {
 public:
  HRESULT KAV_STDCALL SetTotal(UInt64 total) override {
    Totals.push_back(total);
    return TotalAnswer;
  }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *completed) override {
    Completed.push_back(completed ? std::optional<UInt64>(*completed) : std::nullopt);
    return CompletedAnswer;
  }

  std::vector<UInt64> Totals;
  std::vector<std::optional<UInt64>> Completed;
  HRESULT TotalAnswer = kS_OK;
  HRESULT CompletedAnswer = kS_OK;
};

class RecordingOpenCallback : public TkavImplements<TkavInterfacedObject, IArchiveOpenCallback> {
 public:
  using Pair = std::pair<std::optional<UInt64>, std::optional<UInt64>>;

  HRESULT KAV_STDCALL SetTotal(const UInt64 *files, const UInt64 *bytes) override {
    Totals.emplace_back(Read(files), Read(bytes));
    return kS_OK;
  }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *files, const UInt64 *bytes) override {
    Completed.emplace_back(Read(files), Read(bytes));
    return kS_OK;
  }

  std::vector<Pair> Totals;
  std::vector<Pair> Completed;

 private:
  static std::optional<UInt64> Read(const UInt64 *p) {
    return p ? std::optional<UInt64>(*p) : std::nullopt;
  }
};

// Remembers every byte fed since the last Init; its digest is the byte count.
class RecordingHasher : public TkavImplements<TkavInterfacedObject, IHasher> {
 public:
  void KAV_STDCALL Init() override {
    ++Inits;
    Bytes.clear();
  }
  void KAV_STDCALL Update(const void *data, UInt32 size) override {
    ++Updates;
    const Byte *p = static_cast<const Byte *>(data);
    Bytes.insert(Bytes.end(), p, p + size);
  }
  void KAV_STDCALL Final(Byte *digest) override {
    UInt32 n = static_cast<UInt32>(Bytes.size());
    std::memcpy(digest, &n, 4);
  }
  UInt32 KAV_STDCALL GetDigestSize() override { return 4; }

  int Inits = 0;
  int Updates = 0;
  std::vector<Byte> Bytes;
};

// A clock the tests move by hand, installed as the progress tick source.
struct ManualTick {
  static inline UInt32 Now = 0;
  static UInt32 Read() { return Now; }
};

inline std::vector<Byte> Pattern(size_t size, UInt32 seed = 1) {
  std::vector<Byte> v(size);
  UInt32 x = seed * 2654435761u + 12345u;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<Byte>(x >> 16);
  }
  return v;
}

}  // namespace kav_test
