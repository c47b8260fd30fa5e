#include "hashing/CRC32Hasher.h"

#include <array>
#include <bit>
#include <cstring>

#include "hashing/CRC32Clmul.h"
#include "hashing/CpuFeatures.h"

// The byte-at-a-time loop has one table lookup in a chain of dependent steps per byte. The
// fast loop splits the input into five lanes of eight-byte words that advance independently
// (word j of every 40-byte block belongs to lane j), so the processor overlaps their lookups;
// each lane's table already carries a byte past the other four lanes' words of its block.
// The last block folds the lanes back into one register in stream order.
namespace {

constexpr UInt32 kPolynomial = 0xEDB88320u;
constexpr int kLanes = 5;
constexpr int kWordBytes = 8;
constexpr size_t kBlockBytes = kLanes * kWordBytes;

using Table = std::array<UInt32, 256>;

constexpr Table MakeByteTable() {
  Table t{};
  for (UInt32 i = 0; i < 256; ++i) {
    UInt32 c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1u)));
    t[i] = c;
  }
  return t;
}

constexpr Table kByteTable = MakeByteTable();

constexpr UInt32 AdvanceZeros(UInt32 state, int count) {
  for (int i = 0; i < count; ++i) state = (state >> 8) ^ kByteTable[state & 0xFF];
  return state;
}

// laneTable[k][v]: the register contribution of byte value v at position k of a lane word,
// carried to the start of the same lane's word in the next block.
constexpr std::array<Table, kWordBytes> MakeLaneTables() {
  std::array<Table, kWordBytes> t{};
  for (int k = 0; k < kWordBytes; ++k)
    for (UInt32 v = 0; v < 256; ++v)
      t[k][v] = AdvanceZeros(kByteTable[v], kWordBytes - 1 - k + (kLanes - 1) * kWordBytes);
  return t;
}

constexpr std::array<Table, kWordBytes> kLaneTables = MakeLaneTables();

inline UInt64 LoadWord(const Byte *p) noexcept {
  UInt64 w;
  std::memcpy(&w, p, sizeof(w));
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Feeds the eight bytes of a word, lowest first, into a register already xored into it.
inline UInt64 FeedWord(UInt64 w) noexcept {
  for (int k = 0; k < kWordBytes; ++k) w = (w >> 8) ^ kByteTable[w & 0xFF];
  return w;
}

}  // namespace

UInt32 Crc32UpdateBytewise(UInt32 state, const void *data, size_t size) noexcept {
  const Byte *p = static_cast<const Byte *>(data);
  for (size_t i = 0; i < size; ++i) state = (state >> 8) ^ kByteTable[(state ^ p[i]) & 0xFF];
  return state;
}

UInt32 Crc32UpdateTable(UInt32 state, const void *data, size_t size) noexcept {
  const Byte *p = static_cast<const Byte *>(data);
  size_t blocks = size / kBlockBytes;
  if (blocks >= 2) {
    UInt64 lane[kLanes] = {state, 0, 0, 0, 0};
    for (size_t b = 0; b + 1 < blocks; ++b) {
      UInt64 w[kLanes];
#pragma GCC unroll 5
      for (int j = 0; j < kLanes; ++j) {
        w[j] = LoadWord(p + j * kWordBytes) ^ lane[j];
        lane[j] = kLaneTables[0][w[j] & 0xFF];
      }
      p += kBlockBytes;
#pragma GCC unroll 8
      for (int k = 1; k < kWordBytes; ++k)
#pragma GCC unroll 5
        for (int j = 0; j < kLanes; ++j) lane[j] ^= kLaneTables[k][(w[j] >> (8 * k)) & 0xFF];
    }
    UInt64 folded = 0;
    for (int j = 0; j < kLanes; ++j) folded = FeedWord(LoadWord(p + j * kWordBytes) ^ lane[j] ^ folded);
    p += kBlockBytes;
    size -= blocks * kBlockBytes;
    state = static_cast<UInt32>(folded);
  }
  return Crc32UpdateBytewise(state, p, size);
}

namespace {

using Crc32Loop = UInt32 (*)(UInt32, const void *, size_t) noexcept;

Crc32Loop ChooseLoop() noexcept {
  const TkavCpuFeatures &cpu = CpuFeatures();
  if (cpu.CarrylessMultiply512) return Crc32UpdateClmul512;
  if (cpu.WideCarrylessMultiply) return Crc32UpdateClmulWide;
  if (cpu.CarrylessMultiply) return Crc32UpdateClmul;
  return Crc32UpdateTable;
}

}  // namespace

UInt32 Crc32Update(UInt32 state, const void *data, size_t size) noexcept {
  static const Crc32Loop loop = ChooseLoop();
  return loop(state, data, size);
}

bool Crc32IsCarryless() noexcept { return CpuFeatures().CarrylessMultiply; }

void Tkav7zCRC32Hasher::Final(Byte *digest) {
  UInt32 crc = State ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) digest[i] = static_cast<Byte>(crc >> (8 * i));
}
