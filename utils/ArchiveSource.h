// The archive's stream as every reader of it reads it: at an offset. The open, extraction,
// the item streams handed to the host, the workers that decode ahead and the writer's copy of
// old data all read through one source, which holds the stream and the lock that keeps each
// seek together with its read while other readers move the same stream. Shared: a stream
// handed to the host may outlive the handler that made it. An archive read from a stream
// that only goes forward (standard input) is read through a forward source
// (utils/ForwardSource.h): its reads must then come in the order of their offsets.
#pragma once

#include <memory>
#include <mutex>

#include "interfaces/Host.h"
#include "utils/ForwardSource.h"
#include "utils/InterfacedObject.h"

class Tkav7zArchiveSource {
 public:
  explicit Tkav7zArchiveSource(IInStream *stream) noexcept : Stream(stream) {}
  // A stream that only goes forward, with its first `headSize` and last `tailSize` bytes kept.
  Tkav7zArchiveSource(ISequentialInStream *stream, UInt32 headSize, UInt32 tailSize)
      : Forward(std::make_unique<Tkav7zForwardSource>(stream, headSize, tailSize)) {}
  Tkav7zArchiveSource(const Tkav7zArchiveSource &) = delete;
  Tkav7zArchiveSource &operator=(const Tkav7zArchiveSource &) = delete;

  // Reads `size` bytes at `offset`, as ReadFull does (utils/StreamUtils.h): S_FALSE when the
  // stream ends first, with `processed` (when given) counting what came; a seek that fails
  // returns its code and reads nothing.
  [[nodiscard]] HRESULT ReadAt(UInt64 offset, void *data, UInt32 size, UInt32 *processed);
  // The stream's size, by a seek to its end; of a forward stream, E_NOTIMPL until it has
  // ended.
  [[nodiscard]] HRESULT Size(UInt64 &size);

  bool IsForward() const noexcept { return static_cast<bool>(Forward); }
  // The forward source, for its reader on one thread (a forward stream is read by no
  // worker); null for a seekable stream.
  Tkav7zForwardSource *ForwardSource() noexcept { return Forward.get(); }

 private:
  std::mutex Lock;
  TkavRef<IInStream> Stream;
  std::unique_ptr<Tkav7zForwardSource> Forward;
};

using TArchiveSourceRef = std::shared_ptr<Tkav7zArchiveSource>;
