/*
 * Fills a host's PROPVARIANT with one typed value, writing the payload first and the type tag
 * last. Nothing here releases what the record held before, so it must arrive owning nothing.
 */
#include "utils/PropVariantSet.h"

#include "platform/Platform.h"

void SetPropBool(PROPVARIANT &value, bool b) {
  value.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  value.vt = VT_BOOL;
}

void SetPropUInt32(PROPVARIANT &value, UInt32 n) {
  value.ulVal = n;
  value.vt = VT_UI4;
}

void SetPropUInt64(PROPVARIANT &value, UInt64 n) {
  value.uhVal.QuadPart = n;
  value.vt = VT_UI8;
}

void SetPropFileTime(PROPVARIANT &value, UInt64 fileTime) {
  value.filetime.dwLowDateTime = static_cast<UInt32>(fileTime);
  // The 64-bit value splits into halves: 0x0000000200000001 gives low 1 and high 2.
  value.filetime.dwHighDateTime = static_cast<UInt32>(fileTime >> 32);
  value.vt = VT_FILETIME;
}

// The tag is set only once the string exists, so a failed allocation leaves VT_EMPTY.
void SetPropString(PROPVARIANT &value, const std::wstring &text) {
  value.bstrVal = platform::AllocBstr(text);
  value.vt = VT_BSTR;
}

void SetPropStringUnlessEmpty(PROPVARIANT &value, const std::wstring &text) {
  if (!text.empty()) SetPropString(value, text);
}

void SetPropBytes(PROPVARIANT &value, const void *bytes, UInt32 size) {
  value.bstrVal = platform::AllocBstrBytes(bytes, size);
  value.vt = VT_BSTR;
}
