// CRC-32 (reflected polynomial 0xEDB88320) by carry-less multiplication: the input is folded
// into a few 128-bit accumulators, each multiplied forward by x^k mod P as the data moves on,
// and the last 16 bytes of the fold go through the table. Same register convention as
// Crc32Update (neither preset nor inverted here).
#pragma once

#include <cstddef>

#include "interfaces/Host.h"

// Needs CpuFeatures().CarrylessMultiply.
UInt32 Crc32UpdateClmul(UInt32 state, const void *data, size_t size) noexcept;
// Needs CpuFeatures().WideCarrylessMultiply; folds 128 bytes per step in 256-bit registers.
UInt32 Crc32UpdateClmulWide(UInt32 state, const void *data, size_t size) noexcept;
// Needs CpuFeatures().CarrylessMultiply512; folds 256 bytes per step in 512-bit registers.
UInt32 Crc32UpdateClmul512(UInt32 state, const void *data, size_t size) noexcept;
