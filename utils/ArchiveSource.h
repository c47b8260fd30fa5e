// The archive's stream as every reader of it reads it: at an offset. The open, extraction,
// the item streams handed to the host, the workers that decode ahead and the writer's copy of
// old data all read through one source, which holds the stream and the lock that keeps each
// seek together with its read while other readers move the same stream. Shared: a stream
// handed to the host may outlive the handler that made it.
#pragma once

#include <memory>
#include <mutex>

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

class Tkav7zArchiveSource {
 public:
  explicit Tkav7zArchiveSource(IInStream *stream) noexcept : Stream(stream) {}
  Tkav7zArchiveSource(const Tkav7zArchiveSource &) = delete;
  Tkav7zArchiveSource &operator=(const Tkav7zArchiveSource &) = delete;

  // Reads `size` bytes at `offset`, as ReadFull does (utils/StreamUtils.h): S_FALSE when the
  // stream ends first, with `processed` (when given) counting what came; a seek that fails
  // returns its code and reads nothing.
  [[nodiscard]] HRESULT ReadAt(UInt64 offset, void *data, UInt32 size, UInt32 *processed);
  // The stream's size, by a seek to its end.
  [[nodiscard]] HRESULT Size(UInt64 &size);

 private:
  std::mutex Lock;
  TkavRef<IInStream> Stream;
};

using TArchiveSourceRef = std::shared_ptr<Tkav7zArchiveSource>;
