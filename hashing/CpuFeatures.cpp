/*
 * Asks cpuid which widths of carry-less multiplication can be used and keeps the answer for later
 * calls. Detect goes from narrow to wide, so a wider flag is never set without the narrower ones.
 * For the wide forms instruction support is not enough: the system must save their registers too.
 */
#include "hashing/CpuFeatures.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
constexpr unsigned kLeaf1EcxPclmul = 1u << 1;
constexpr unsigned kLeaf1EcxOsxsave = 1u << 27;
constexpr unsigned kLeaf1EcxAvx = 1u << 28;
constexpr unsigned kLeaf7EbxAvx2 = 1u << 5;
constexpr unsigned kLeaf7EbxAvx512f = 1u << 16;
constexpr unsigned kLeaf7EcxVpclmulqdq = 1u << 10;
// XCR0: the system saves the SSE (bit 1) and the upper AVX (bit 2) register state.
constexpr unsigned kXcr0SseAndAvx = 0x6;
// And the AVX-512 state: the masks (bit 5) and both halves of the 512-bit registers (6, 7).
constexpr unsigned kXcr0Avx512 = 0xE0 | kXcr0SseAndAvx;

unsigned ReadXcr0() noexcept {
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

TkavCpuFeatures Detect() noexcept {
  TkavCpuFeatures features;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
  features.CarrylessMultiply = (c & kLeaf1EcxPclmul) != 0;
  const bool osSaves = (c & kLeaf1EcxOsxsave) != 0;
  // xgetbv is an invalid instruction unless OSXSAVE is set, so that bit is tested first.
  const unsigned xcr0 = osSaves ? ReadXcr0() : 0;
  const bool avxUsable = osSaves && (c & kLeaf1EcxAvx) && (xcr0 & kXcr0SseAndAvx) == kXcr0SseAndAvx;
  if (!features.CarrylessMultiply || !avxUsable) return features;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
  features.WideCarrylessMultiply = (b & kLeaf7EbxAvx2) && (c & kLeaf7EcxVpclmulqdq);
  // An XCR0 of 0x7 passes the AVX mask 0x6 but not 0xE6, which leaves the 256-bit form as the
  // widest.
  features.CarrylessMultiply512 = features.WideCarrylessMultiply && (b & kLeaf7EbxAvx512f) &&
                                  (xcr0 & kXcr0Avx512) == kXcr0Avx512;
  return features;
}
#else
TkavCpuFeatures Detect() noexcept { return {}; }
#endif

}  // namespace

const TkavCpuFeatures &CpuFeatures() noexcept {
  static const TkavCpuFeatures features = Detect();
  return features;
}
