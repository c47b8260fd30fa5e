// A second thread that hashes chunks for a caller that reads them: the caller takes a free
// slot, fills it and hands it over, and the thread hashes the slots in the order they were
// filled while the caller fills the other. While slots are filled and not yet hashed the
// hasher is the thread's; once Drain returns the caller may use it too.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "interfaces/Host.h"

class TkavHashThread {
 public:
  // Two slots: one is filled while the other is hashed. More, smaller slots only add
  // wake-ups, which cost most on a busy machine.
  static constexpr UInt32 kSlots = 2;

  // Starts the thread over the given slots; raises std::system_error when it cannot.
  TkavHashThread(IHasher *hasher, Byte *const (&slots)[kSlots]);
  TkavHashThread(const TkavHashThread &) = delete;
  TkavHashThread &operator=(const TkavHashThread &) = delete;
  // Stops the thread after the slot in hand unless Finish ran, and waits for it.
  ~TkavHashThread();

  // Waits for a slot the thread is done with.
  Byte *FreeSlot();
  // The slot FreeSlot gave holds size bytes now.
  void Fill(UInt32 size);
  // Waits until every slot filled so far is hashed; the thread then waits for more.
  void Drain();
  // No more slots come: the thread hashes what it has and ends.
  void Finish();

 private:
  void Run();

  IHasher *Hasher;
  Byte *Slots[kSlots];
  std::mutex Mutex;
  std::condition_variable DataReady;
  std::condition_variable SlotFree;
  UInt32 Sizes[kSlots] = {};
  UInt64 Filled = 0;
  UInt64 Hashed = 0;
  bool Finished = false;
  bool Abandoned = false;
  std::thread Thread;  // last: starts once the rest is set up
};
