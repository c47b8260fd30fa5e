// Reading the PROPVARIANT values the host passes in (options, names, item properties,
// hasher identifiers) as text or integers, and releasing values the plug-in received.
//
// Every routine reports a value it cannot read as E_INVALIDARG instead of raising; only a
// file time the system refuses to convert (an operating-system error) and out-of-memory
// can leave them as exceptions.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "utils/PropVariantSet.h"

// The text is emptied first.
HRESULT PropVariantToString(const PROPVARIANT &value, std::wstring &text);
// The result is set to 0 first.
HRESULT PropVariantToInt32(const PROPVARIANT &value, Int32 &result);
// The result is set to 0 first; callers read it as unsigned where the host's value is.
HRESULT PropVariantToInt64(const PROPVARIANT &value, Int64 &result);

// A whole decimal number with an optional sign, or a hexadecimal one after "$", "x", "X",
// "0x" or "0X", with surrounding blanks and control characters ignored. On failure the
// result keeps the value the caller gave it.
HRESULT ParseInt32(const std::wstring &text, Int32 &result);
HRESULT ParseInt64(const std::wstring &text, Int64 &result);

// Frees a string value and empties the record. Only the tags the plug-in can own are
// accepted; any other (VT_CY and VT_DATE among them) is left untouched with E_INVALIDARG.
HRESULT ClearPropVariant(PROPVARIANT &value);

// A value the host fills for the plug-in, which is then the plug-in's to free: cleared when
// the owner goes, also when reading it runs out of memory or raises otherwise.
class TkavOwnedPropVariant {
 public:
  TkavOwnedPropVariant() noexcept { Value.vt = VT_EMPTY; }
  ~TkavOwnedPropVariant() { ClearPropVariant(Value); }
  TkavOwnedPropVariant(const TkavOwnedPropVariant &) = delete;
  TkavOwnedPropVariant &operator=(const TkavOwnedPropVariant &) = delete;

  // For the host's call that fills it; the value must still be empty.
  PROPVARIANT *Out() noexcept { return &Value; }
  const PROPVARIANT &Get() const noexcept { return Value; }
  const PROPVARIANT *operator->() const noexcept { return &Value; }
  // Clears it now, for a caller that must know whether the value was one the plug-in can own.
  HRESULT Clear() noexcept { return ClearPropVariant(Value); }

 private:
  PROPVARIANT Value{};
};
