/*
 * Replaces the global operator new and delete with versions built on malloc and free, and makes
 * one chosen allocation fail on request. The operator new forms replaced here ask Fails first,
 * which keeps the shared counters and picks the victim; the throwing forms then raise bad_alloc
 * and the nothrow forms return null. Arm must come before the code under test, and the results
 * stay readable after Disarm.
 */
#include "AllocationFaults.h"

#include <cstdlib>
#include <new>
#include <string>

#include "testhost/FaultHost.h"

namespace testhost {
namespace {

bool gArmed = false;
bool gHit = false;
bool gHitNoThrow = false;
// Counts from 1, because Fails increments gCounted before comparing: with 3, two allocations
// succeed and the third fails.
std::uint64_t gFailAt = 0;
std::uint64_t gCounted = 0;
std::uint64_t gBytes = 0;

// True when this allocation is the one to fail.
bool Fails(bool noThrow, std::size_t size) noexcept {
  // Returning before the count keeps the host's own allocations from shifting the number of the
  // one to fail.
  if (!gArmed || HostCallDepth != 0) return false;
  ++gCounted;
  gBytes += size;
  // Equality rather than >= fails a single allocation, so the code's recovery path can allocate
  // again. The failed request is already in both totals.
  if (gCounted != gFailAt) return false;
  gHit = true;
  gHitNoThrow = noThrow;
  return true;
}

void *Allocate(std::size_t size) {
  if (Fails(false, size)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  void *p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

#if !defined(_WIN32)
// The aligned forms (the plug-in's page-aligned work buffer) are counted and failed alike.
void *AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (Fails(false, size)) throw std::bad_alloc();
  void *p = nullptr;
  const std::size_t a = static_cast<std::size_t>(alignment);
  // posix_memalign rejects alignments below the pointer size: where pointers take 8 bytes, a
  // request for 4 becomes 8.
  if (posix_memalign(&p, a < sizeof(void *) ? sizeof(void *) : a, size != 0 ? size : 1) != 0)
    throw std::bad_alloc();
  return p;
}
#endif

void *AllocateNoThrow(std::size_t size) noexcept {
  if (Fails(true, size)) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

bool TAllocationFaults::Required() noexcept {
  const char *required = std::getenv("KAV_REQUIRE_ALLOCATION_FAULTS");
  return required != nullptr && *required != '\0' && std::string(required) != "0";
}

void TAllocationFaults::Arm(std::uint64_t failAt) noexcept {
  gFailAt = failAt;
  gCounted = 0;
  gBytes = 0;
  gHit = false;
  gHitNoThrow = false;
  gArmed = true;
}

void TAllocationFaults::Disarm() noexcept { gArmed = false; }
std::uint64_t TAllocationFaults::Counted() noexcept { return gCounted; }
std::uint64_t TAllocationFaults::BytesCounted() noexcept { return gBytes; }
bool TAllocationFaults::Hit() noexcept { return gHit; }
bool TAllocationFaults::HitNoThrow() noexcept { return gHitNoThrow; }

}  // namespace testhost

void *operator new(std::size_t size) { return testhost::Allocate(size); }
void *operator new[](std::size_t size) { return testhost::Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return testhost::AllocateNoThrow(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return testhost::AllocateNoThrow(size);
}
// Each replaced operator new draws on malloc or posix_memalign, whose memory free accepts.
// Changing the allocator on one side means changing the other.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#if !defined(_WIN32)
void *operator new(std::size_t size, std::align_val_t a) { return testhost::AllocateAligned(size, a); }
void *operator new[](std::size_t size, std::align_val_t a) {
  return testhost::AllocateAligned(size, a);
}
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
