// A stream that only goes forward (standard input, a pipe), read ahead of its reader on a
// thread of its own into a ring of memory: the waits for the stream's producer then overlap
// with the reader's own work (writing what it read), where a reader of a pipe would otherwise
// stop for each of the pipe's few dozen kilobytes in turn. The reader takes the bytes in
// order, as from the stream itself; a failure of the stream reaches it after the bytes that
// came before it, the end once it has taken them all.
//
// The thread starts with Start and reads only while the ring has room; it ends at the end of
// the stream, at a failure, or at Stop, which waits for the read it may have in flight: a
// producer that stalls without closing the stream holds Stop until it writes or closes.
// Without a thread (none could be started) reads go to the stream directly.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "interfaces/Host.h"
#include "utils/AlignedBytes.h"
#include "utils/InterfacedObject.h"

class Tkav7zReadAheadStream final
    : public TkavImplements<TkavInterfacedObject, ISequentialInStream> {
 public:
  static constexpr UInt32 kDefaultRingSize = 0x800000;
  // The most one read of the stream is asked for.
  static constexpr UInt32 kReadSize = 0x100000;

  // A ring size of 0 takes the default.
  Tkav7zReadAheadStream(ISequentialInStream *stream, UInt32 ringSize);
  ~Tkav7zReadAheadStream() override;

  // Starts the thread (once); false when none could be started.
  bool Start() noexcept;
  // Ends the thread once its read in flight returns. What it read and was not taken is still
  // read first; later reads go to the stream directly.
  void Stop() noexcept;

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

 private:
  void Run() noexcept;

  TkavRef<ISequentialInStream> Stream;
  UInt32 RingSize;
  TkavAlignedBytes Ring;
  std::thread Thread;
  std::mutex Mutex;
  std::condition_variable Filled;  // bytes came, the stream ended or failed
  std::condition_variable Taken;   // the ring has room again, or Stop
  UInt64 Head = 0;  // bytes read from the stream into the ring
  UInt64 Tail = 0;  // bytes the reader took
  bool Running = false;
  bool Stopping = false;
  bool Ended = false;          // the stream said it has no more
  HRESULT Failure = kS_OK;     // the stream's failure, after the bytes in the ring
  UInt32 ReaderWants = 0;  // while the reader waits: the bytes it waits for
  bool ThreadWaits = false;
};
