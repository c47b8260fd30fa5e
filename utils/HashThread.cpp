/*
 * Runs a two-slot queue between one caller and one hashing thread. Filled and Hashed only grow
 * under Mutex; their difference is the number of slots waiting, and each modulo kSlots names the
 * next slot to fill or hash.
 */
#include "utils/HashThread.h"

TkavHashThread::TkavHashThread(IHasher *hasher, Byte *const (&slots)[kSlots])
    : Hasher(hasher), Slots{slots[0], slots[1]}, Thread([this] { Run(); }) {}

TkavHashThread::~TkavHashThread() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    if (!Finished) Abandoned = true;
  }
  DataReady.notify_one();
  Thread.join();
}

Byte *TkavHashThread::FreeSlot() {
  std::unique_lock<std::mutex> lock(Mutex);
  // With Filled 3 and Hashed 1 both slots are taken; once Hashed is 2, slot 3 % 2 = 1 is free.
  SlotFree.wait(lock, [this] { return Filled - Hashed < kSlots; });
  return Slots[Filled % kSlots];
}

void TkavHashThread::Fill(UInt32 size) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Sizes[Filled % kSlots] = size;
    ++Filled;
  }
  DataReady.notify_one();
}

void TkavHashThread::Drain() {
  std::unique_lock<std::mutex> lock(Mutex);
  SlotFree.wait(lock, [this] { return Hashed == Filled; });
}

void TkavHashThread::Finish() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Finished = true;
  }
  DataReady.notify_one();
}

void TkavHashThread::Run() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    DataReady.wait(lock, [this] { return Abandoned || Finished || Hashed < Filled; });
    if (Abandoned || Hashed == Filled) return;
    const UInt64 slot = Hashed % kSlots;
    const UInt32 size = Sizes[slot];
    // Hashing runs unlocked so the caller can fill the other slot; this one stays taken until
    // Hashed moves on.
    lock.unlock();
    Hasher->Update(Slots[slot], size);
    lock.lock();
    ++Hashed;
    SlotFree.notify_one();
  }
}
