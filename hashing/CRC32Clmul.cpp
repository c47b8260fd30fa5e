#include "hashing/CRC32Clmul.h"

#include "hashing/CRC32Hasher.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#endif

// Folding: a 128-bit accumulator A that lies D bits ahead of the data it meets is replaced by
// (low half of A) * (x^(D+32) mod P) xor (high half of A) * (x^(D-32) mod P), which is
// congruent to A * x^D modulo P and fits 128 bits; the data is then xored in. In the
// bit-reflected domain every constant is the 32-bit remainder reflected and shifted left by
// one (a carry-less product of reflected operands comes out one bit short). The constants are
// worked out from the polynomial at compile time.
//
// The folded 128 bits stand for the whole input so far; the CRC register after them is the
// table CRC of those 16 bytes from a zero register, which takes the place of a Barrett
// reduction.
namespace {

constexpr UInt64 kPolynomialFull = 0x104C11DB7u;  // P, not reflected, with its x^32 term

constexpr UInt64 PowerModP(unsigned exponent) {
  UInt64 r = 1;
  for (unsigned i = 0; i < exponent; ++i) {
    r <<= 1;
    if (r & (UInt64{1} << 32)) r ^= kPolynomialFull;
  }
  return r;
}

constexpr UInt64 Reflect32(UInt64 v) {
  UInt64 r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (UInt64{1} << i)) r |= UInt64{1} << (31 - i);
  return r;
}

// The multiplier of a fold over distanceBits for the half `high` (0 = low) of an accumulator.
constexpr UInt64 FoldConstant(unsigned distanceBits, bool high) {
  return Reflect32(PowerModP(high ? distanceBits - 32 : distanceBits + 32)) << 1;
}

static_assert(FoldConstant(512, false) == 0x154442BD4u, "fold constants of the published table");
static_assert(FoldConstant(512, true) == 0x1C6E41596u, "fold constants of the published table");
static_assert(FoldConstant(128, false) == 0x1751997D0u, "fold constants of the published table");
static_assert(FoldConstant(128, true) == 0x0CCAA009Eu, "fold constants of the published table");

#if defined(__x86_64__)

constexpr long long AsLane(UInt64 v) { return static_cast<long long>(v); }

#define KAV_CLMUL_TARGET __attribute__((target("pclmul,sse2")))
#define KAV_CLMUL_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul")))
#define KAV_CLMUL_512_TARGET __attribute__((target("vpclmulqdq,avx512f,avx2,pclmul")))

KAV_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i k) noexcept {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

KAV_CLMUL_TARGET inline __m128i Load(const Byte *p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Folds the rest in 16-byte steps into acc, then finishes with the table.
KAV_CLMUL_TARGET UInt32 FinishFold(__m128i acc, const Byte *p, size_t size) noexcept {
  const __m128i k1 = _mm_set_epi64x(AsLane(FoldConstant(128, true)), AsLane(FoldConstant(128, false)));
  for (; size >= 16; p += 16, size -= 16) acc = _mm_xor_si128(Fold(acc, k1), Load(p));
  alignas(16) Byte folded[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(folded), acc);
  return Crc32UpdateTable(Crc32UpdateTable(0, folded, sizeof(folded)), p, size);
}

#endif

}  // namespace

#if defined(__x86_64__)

KAV_CLMUL_TARGET UInt32 Crc32UpdateClmul(UInt32 state, const void *data, size_t size) noexcept {
  const Byte *p = static_cast<const Byte *>(data);
  if (size < 64) return Crc32UpdateTable(state, p, size);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k4 = _mm_set_epi64x(AsLane(FoldConstant(512, true)), AsLane(FoldConstant(512, false)));
  for (; size >= 64; p += 64, size -= 64) {
    x0 = _mm_xor_si128(Fold(x0, k4), Load(p));
    x1 = _mm_xor_si128(Fold(x1, k4), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k4), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k4), Load(p + 48));
  }
  const __m128i k1 = _mm_set_epi64x(AsLane(FoldConstant(128, true)), AsLane(FoldConstant(128, false)));
  __m128i acc = _mm_xor_si128(Fold(x0, k1), x1);
  acc = _mm_xor_si128(Fold(acc, k1), x2);
  acc = _mm_xor_si128(Fold(acc, k1), x3);
  return FinishFold(acc, p, size);
}

namespace {

KAV_CLMUL_WIDE_TARGET inline __m256i FoldWide(__m256i acc, __m256i k) noexcept {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                          _mm256_clmulepi64_epi128(acc, k, 0x11));
}

KAV_CLMUL_WIDE_TARGET inline __m256i LoadWide(const Byte *p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

KAV_CLMUL_WIDE_TARGET inline __m256i WideConstant(unsigned distanceBits) noexcept {
  const UInt64 low = FoldConstant(distanceBits, false), high = FoldConstant(distanceBits, true);
  return _mm256_set_epi64x(AsLane(high), AsLane(low), AsLane(high), AsLane(low));
}

// Folds the rest in 32-byte steps into acc, then in 16-byte ones, then the table.
KAV_CLMUL_WIDE_TARGET UInt32 FinishWide(__m256i acc, const Byte *p, size_t size) noexcept {
  const __m256i k2 = WideConstant(256);
  for (; size >= 32; p += 32, size -= 32) acc = _mm256_xor_si256(FoldWide(acc, k2), LoadWide(p));
  const __m128i k1 = _mm_set_epi64x(AsLane(FoldConstant(128, true)), AsLane(FoldConstant(128, false)));
  const __m128i low = _mm256_castsi256_si128(acc), high = _mm256_extracti128_si256(acc, 1);
  return FinishFold(_mm_xor_si128(Fold(low, k1), high), p, size);
}

}  // namespace

KAV_CLMUL_WIDE_TARGET UInt32 Crc32UpdateClmulWide(UInt32 state, const void *data,
                                                  size_t size) noexcept {
  const Byte *p = static_cast<const Byte *>(data);
  if (size < 256) return Crc32UpdateClmul(state, p, size);
  __m256i y0 = _mm256_xor_si256(LoadWide(p), _mm256_zextsi128_si256(
                                                 _mm_cvtsi32_si128(static_cast<int>(state))));
  __m256i y1 = LoadWide(p + 32), y2 = LoadWide(p + 64), y3 = LoadWide(p + 96);
  p += 128;
  size -= 128;
  // Each 128-bit lane meets its data 128 bytes on.
  const __m256i k8 = WideConstant(1024);
  for (; size >= 128; p += 128, size -= 128) {
    y0 = _mm256_xor_si256(FoldWide(y0, k8), LoadWide(p));
    y1 = _mm256_xor_si256(FoldWide(y1, k8), LoadWide(p + 32));
    y2 = _mm256_xor_si256(FoldWide(y2, k8), LoadWide(p + 64));
    y3 = _mm256_xor_si256(FoldWide(y3, k8), LoadWide(p + 96));
  }
  const __m256i k2 = WideConstant(256);
  __m256i acc = _mm256_xor_si256(FoldWide(y0, k2), y1);
  acc = _mm256_xor_si256(FoldWide(acc, k2), y2);
  acc = _mm256_xor_si256(FoldWide(acc, k2), y3);
  return FinishWide(acc, p, size);
}

// GCC 12's own AVX-512 intrinsics pass an undefined register to their builtins, which its
// flow analysis takes for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

KAV_CLMUL_512_TARGET inline __m512i Fold512(__m512i acc, __m512i k) noexcept {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k, 0x00),
                          _mm512_clmulepi64_epi128(acc, k, 0x11));
}

KAV_CLMUL_512_TARGET inline __m512i Load512(const Byte *p) noexcept {
  return _mm512_loadu_si512(p);
}

KAV_CLMUL_512_TARGET inline __m512i Constant512(unsigned distanceBits) noexcept {
  const long long low = AsLane(FoldConstant(distanceBits, false));
  const long long high = AsLane(FoldConstant(distanceBits, true));
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

}  // namespace

KAV_CLMUL_512_TARGET UInt32 Crc32UpdateClmul512(UInt32 state, const void *data,
                                                size_t size) noexcept {
  const Byte *p = static_cast<const Byte *>(data);
  if (size < 512) return Crc32UpdateClmulWide(state, p, size);
  const __m512i first = _mm512_inserti32x4(_mm512_setzero_si512(),
                                           _mm_cvtsi32_si128(static_cast<int>(state)), 0);
  __m512i z0 = _mm512_xor_si512(Load512(p), first);
  __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
  p += 256;
  size -= 256;
  // Each 128-bit lane meets its data 256 bytes on.
  const __m512i k16 = Constant512(2048);
  for (; size >= 256; p += 256, size -= 256) {
    z0 = _mm512_xor_si512(Fold512(z0, k16), Load512(p));
    z1 = _mm512_xor_si512(Fold512(z1, k16), Load512(p + 64));
    z2 = _mm512_xor_si512(Fold512(z2, k16), Load512(p + 128));
    z3 = _mm512_xor_si512(Fold512(z3, k16), Load512(p + 192));
  }
  const __m512i k4 = Constant512(512);
  __m512i acc = _mm512_xor_si512(Fold512(z0, k4), z1);
  acc = _mm512_xor_si512(Fold512(acc, k4), z2);
  acc = _mm512_xor_si512(Fold512(acc, k4), z3);
  for (; size >= 64; p += 64, size -= 64) acc = _mm512_xor_si512(Fold512(acc, k4), Load512(p));
  const __m256i low = _mm512_castsi512_si256(acc);
  const __m256i high = _mm512_castsi512_si256(_mm512_shuffle_i64x2(acc, acc, 0xEE));
  return FinishWide(_mm256_xor_si256(FoldWide(low, WideConstant(256)), high), p, size);
}

#pragma GCC diagnostic pop

#else

UInt32 Crc32UpdateClmul(UInt32 state, const void *data, size_t size) noexcept {
  return Crc32UpdateTable(state, data, size);
}

UInt32 Crc32UpdateClmulWide(UInt32 state, const void *data, size_t size) noexcept {
  return Crc32UpdateTable(state, data, size);
}

UInt32 Crc32UpdateClmul512(UInt32 state, const void *data, size_t size) noexcept {
  return Crc32UpdateTable(state, data, size);
}

#endif
