// What the processor offers the checksum code, read once with cpuid. Every answer is false
// on processors other than x86-64.
#pragma once

struct TkavCpuFeatures {
  // PCLMULQDQ: 64-bit carry-less multiplication on 128-bit registers.
  bool CarrylessMultiply = false;
  // VPCLMULQDQ with AVX2, and the system saves the 256-bit registers: carry-less
  // multiplication on both halves of a 256-bit register at once.
  bool WideCarrylessMultiply = false;
  // VPCLMULQDQ with AVX-512F, and the system saves the 512-bit registers and the masks:
  // carry-less multiplication on the four quarters of a 512-bit register at once.
  bool CarrylessMultiply512 = false;
};

const TkavCpuFeatures &CpuFeatures() noexcept;
