// Heap blocks that start on a memory page. The kernel copies file data into a reader's
// buffer with string moves, which on some processors (AMD's Zen among them) run four times
// slower into a destination off a cache-line boundary, and a plain heap block starts 16
// bytes past one: a 1 MiB work buffer from new[] made reading a cached file cost more than
// hashing it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "interfaces/Host.h"

constexpr std::size_t kAlignedBytesAlignment = 4096;

struct TkavAlignedBytesDelete {
  void operator()(Byte *p) const noexcept {
    ::operator delete[](p, std::align_val_t{kAlignedBytesAlignment});
  }
};

using TkavAlignedBytes = std::unique_ptr<Byte[], TkavAlignedBytesDelete>;

// Raises std::bad_alloc, as new[] does.
inline TkavAlignedBytes MakeAlignedBytes(std::size_t size) {
  return TkavAlignedBytes(
      static_cast<Byte *>(::operator new[](size, std::align_val_t{kAlignedBytesAlignment})));
}
