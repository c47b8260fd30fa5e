// Strings and values exactly as the host allocates and frees them. On Windows that is
// the system's BSTR allocator; on POSIX the host's own layout: a malloc block holding a
// 4-byte byte length, the characters and one zero wchar_t, the BSTR pointing just past
// the length.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Host.h"

namespace testhost {

BSTR HostAllocBstr(const std::wstring &text);
BSTR HostAllocBstrBytes(const void *bytes, UInt32 byteLength);
void HostFreeBstr(BSTR s) noexcept;
UInt32 HostBstrByteLength(BSTR s) noexcept;
std::wstring HostBstrText(BSTR s);
std::vector<Byte> HostBstrBytes(BSTR s);

// Frees what a value owns the way the host does (only BSTRs occur) and empties it.
void HostClearValue(PROPVARIANT &value) noexcept;

// A value slot the test hands to the plug-in; cleared like the host clears it.
class THostValue {
 public:
  THostValue() noexcept;
  ~THostValue() { HostClearValue(Value); }
  THostValue(const THostValue &) = delete;
  THostValue &operator=(const THostValue &) = delete;

  PROPVARIANT *Ptr() noexcept { return &Value; }
  const PROPVARIANT &operator*() const noexcept { return Value; }
  const PROPVARIANT *operator->() const noexcept { return &Value; }
  void Clear() noexcept { HostClearValue(Value); }
  // Marks the slot with a type the plug-in must overwrite, to catch outputs left unset.
  void Poison() noexcept;

 private:
  PROPVARIANT Value;
};

}  // namespace testhost
