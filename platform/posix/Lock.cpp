#include <mutex>
#include <new>

#include "platform/Platform.h"

namespace platform {

namespace {

using Mutex = std::recursive_mutex;

Mutex &MutexIn(unsigned char *storage) { return *std::launder(reinterpret_cast<Mutex *>(storage)); }

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(Mutex) <= sizeof(Storage) && alignof(Mutex) <= 16,
                "the lock's storage must hold the mutex");
  new (Storage) Mutex();
}

RecursiveLock::~RecursiveLock() { MutexIn(Storage).~Mutex(); }

// A recursive mutex fails to lock only when corrupted or at its recursion limit; neither
// leaves a safe way on, so the noexcept ends the process then.
void RecursiveLock::Lock() noexcept { MutexIn(Storage).lock(); }

bool RecursiveLock::TryLock() noexcept { return MutexIn(Storage).try_lock(); }

void RecursiveLock::Unlock() noexcept { MutexIn(Storage).unlock(); }

}  // namespace platform
