/*
 * Implements a lock over a critical section that lives in the object's own Storage. The owning
 * thread may take it again, and must unlock once for each successful Lock or TryLock.
 */
#include <new>

#include "platform/Platform.h"

namespace platform {

namespace {

CRITICAL_SECTION *SectionIn(unsigned char *storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION *>(storage));
}

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Storage) && alignof(CRITICAL_SECTION) <= 16,
                "the lock's storage must hold a critical section");
  // Placement new starts the section's lifetime in the raw bytes, which SectionIn's launder relies
  // on.
  InitializeCriticalSection(new (Storage) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(SectionIn(Storage)); }

void RecursiveLock::Lock() noexcept { EnterCriticalSection(SectionIn(Storage)); }

bool RecursiveLock::TryLock() noexcept {
  return TryEnterCriticalSection(SectionIn(Storage)) != FALSE;
}

void RecursiveLock::Unlock() noexcept { LeaveCriticalSection(SectionIn(Storage)); }

}  // namespace platform
