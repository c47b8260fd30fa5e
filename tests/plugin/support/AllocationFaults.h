// Fails the k-th allocation made through operator new while armed, to see the plug-in run
// out of memory at every place it allocates. The test program replaces the global operator
// new; on Linux that also serves the plug-in, which takes operator new from the process. A
// plug-in with its own copy of the C++ runtime (the Windows DLL) is not reached: Counted()
// then stays 0, and under valgrind, which supplies its own operator new, nothing is counted
// either. The tests that need the count then skip, or fail where the count is required
// (Required()). Allocations of the test host's fault objects (inside a THostScope) are
// neither counted nor failed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace testhost {

struct TAllocationFaults {
  static void Arm(std::uint64_t failAt) noexcept;  // 0 counts without failing
  static void Disarm() noexcept;
  static std::uint64_t Counted() noexcept;  // allocations counted since Arm
  // Their sizes added up: a bound on what the plug-in held at any one time.
  static std::uint64_t BytesCounted() noexcept;
  static bool Hit() noexcept;               // the armed allocation has failed
  // It was one of the nothrow kind, which its caller may get along without.
  static bool HitNoThrow() noexcept;
  // The allocations must be counted: KAV_REQUIRE_ALLOCATION_FAULTS is set in the
  // environment, as the test command's builds set it where the plug-in shares this
  // program's operator new. A test that cannot count them then fails instead of skipping.
  static bool Required() noexcept;
};

// Ends a test that cannot count the plug-in's allocations here, saying why: skipped, or
// failed where the count is required.
#define KAV_SKIP_UNCOUNTED(why)                                          \
  do {                                                                   \
    if (::testhost::TAllocationFaults::Required()) FAIL() << (why);      \
    GTEST_SKIP() << (why);                                               \
  } while (false)

}  // namespace testhost
