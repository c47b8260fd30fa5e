// Filling an output PROPVARIANT that the host preset to VT_EMPTY. A failed allocation
// raises std::bad_alloc and leaves the record empty.
#pragma once

#include <string>

#include "interfaces/Host.h"

void SetPropBool(PROPVARIANT &value, bool b);
void SetPropUInt32(PROPVARIANT &value, UInt32 n);
void SetPropUInt64(PROPVARIANT &value, UInt64 n);
void SetPropFileTime(PROPVARIANT &value, UInt64 fileTime);
void SetPropString(PROPVARIANT &value, const std::wstring &text);
// Leaves the value empty for an empty text, as the host expects of a property that is not there.
void SetPropStringUnlessEmpty(PROPVARIANT &value, const std::wstring &text);
// A VT_BSTR whose content is raw bytes (class identifiers, digests).
void SetPropBytes(PROPVARIANT &value, const void *bytes, UInt32 size);
