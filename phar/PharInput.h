// The open's reader over the archive stream, through the work buffer. The buffer holds a
// window of the file; bytes are taken from its front and it is refilled from the stream
// as the parse moves on, so that neither a stub nor a manifest of any size needs more
// memory than the buffer (strings the manifest holds go straight to their owners).
#pragma once

#include <string>

#include "interfaces/Host.h"

class TPharInput {
 public:
  TPharInput(IInStream *stream, Byte *buffer, UInt32 capacity) noexcept
      : Stream(stream), Buffer(buffer), Capacity(capacity) {}

  // Fills the buffer from the start of the stream.
  void Start();

  const Byte *Data() const noexcept { return Buffer + Begin; }
  UInt32 Held() const noexcept { return End - Begin; }
  // The file offset of Data()[0].
  UInt64 Position() const noexcept { return WindowOffset + Begin; }
  // Whether the stream has nothing after the bytes held.
  bool AtEnd() const noexcept { return StreamEnded; }

  // Drops `count` bytes held (at most Held()).
  void Drop(UInt32 count) noexcept { Begin += count; }
  // Moves the bytes held to the front and reads until the buffer is full or the stream
  // ends.
  void Refill();
  // Makes `count` bytes (at most the capacity) held; false when the stream ends first.
  bool Ensure(UInt32 count);
  // Takes `count` bytes into `out`, from the buffer and then straight from the stream;
  // false when the stream ends first.
  bool Take(std::string &out, UInt32 count);

 private:
  IInStream *Stream;
  Byte *Buffer;
  UInt32 Capacity;
  UInt32 Begin = 0;
  UInt32 End = 0;
  UInt64 WindowOffset = 0;  // file offset of Buffer[0]
  bool StreamEnded = false;
};
