// A reader over a stream through the work buffer. The buffer holds a window of the stream;
// bytes are taken from its front and it is refilled from the stream as the reader moves on,
// so that neither a stub nor a manifest of any size needs more memory than the buffer
// (strings the manifest holds go straight to their owners).
//
// A failing read does not raise: the input ends there and keeps the code for its owner, so
// that the manifest parser over it never has to know about streams.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "phar/format/Layout.h"
#include "phar/format/PharManifest.h"

class TPharInput final : public TPharByteSource {
 public:
  static constexpr UInt64 kWholeStream = ~UInt64{0};

  // `limit` is how many bytes of the stream, from where it stands at Start, are the input's.
  TPharInput(ISequentialInStream *stream, Byte *buffer, UInt32 capacity,
             UInt64 limit = kWholeStream) noexcept
      : Stream(stream), Buffer(buffer), Capacity(capacity), Limit(limit) {}

  // Fills the buffer from where the stream stands.
  void Start();

  const Byte *Data() const noexcept override { return Buffer + Begin; }
  UInt32 Held() const noexcept override { return End - Begin; }
  // Bytes of the stream before Data()[0], counted from Start.
  UInt64 Position() const noexcept { return WindowOffset + Begin; }
  // Whether the input has nothing after the bytes held.
  bool AtEnd() const noexcept { return StreamEnded; }
  // The failure of a read, S_OK while there was none.
  HRESULT Failure() const noexcept { return ReadFailure; }
  // Whether the stream ended before the limit.
  bool EndedShort() const noexcept { return StreamEnded && Read < Limit; }

  // Drops `count` bytes held (at most Held()).
  void Drop(UInt32 count) noexcept override { Begin += count; }
  // Moves the bytes held to the front and reads until the buffer is full or the input ends.
  void Refill();
  // Makes `count` bytes (at most the capacity) held; false when the input ends first.
  bool Ensure(UInt32 count) override;
  // Takes `count` bytes into `out`, from the buffer and then straight from the stream;
  // false when the input ends first.
  bool Take(std::string &out, UInt32 count) override;

 private:
  // Reads up to `size` bytes, no more than the limit leaves; ends the input on a short read.
  UInt32 ReadStream(Byte *data, UInt32 size);

  ISequentialInStream *Stream;
  Byte *Buffer;
  UInt32 Capacity;
  UInt64 Limit;
  UInt64 Read = 0;
  UInt32 Begin = 0;
  UInt32 End = 0;
  UInt64 WindowOffset = 0;  // bytes of the stream before Buffer[0]
  bool StreamEnded = false;
  HRESULT ReadFailure = kS_OK;
};

// The search for the first terminator, as the open and the writer run it over a stream of
// any size: from the input's window on, piece by piece. Before a piece without one is dropped
// and the input refilled, `passed` gets the bytes of it that no later terminator can start
// in, and can end the search by returning false (or by raising). A failing read ends it too.
// True when found: the terminator starts at input.Data()[terminator], the stub ends at
// input.Data()[stubEnd].
template <class TPassed>
bool SearchStub(TPharInput &input, UInt32 &terminator, UInt32 &stubEnd, TPassed &&passed) {
  for (;;) {
    if (FindStubEndInPiece(input.Data(), input.Held(), input.AtEnd(), terminator, stubEnd) ==
        kStubFound)
      return true;
    if (input.AtEnd()) return false;
    const UInt32 held = input.Held();
    const UInt32 done =
        held > kPharStubSearchOverlap ? held - static_cast<UInt32>(kPharStubSearchOverlap) : 0;
    if (!passed(input.Data(), done)) return false;
    input.Drop(done);
    input.Refill();
  }
}
