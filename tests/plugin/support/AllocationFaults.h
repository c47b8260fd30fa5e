// Fails the k-th allocation made through operator new while armed, to see the plug-in run
// out of memory at every place it allocates. The test program replaces the global operator
// new; on Linux that also serves the plug-in, which takes operator new from the process. A
// plug-in with its own copy of the C++ runtime (the Windows DLL) is not reached: Counted()
// then stays 0 and the tests that need it skip. Allocations of the test host's fault
// objects (inside a THostScope) are neither counted nor failed.
#pragma once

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
};

}  // namespace testhost
