// Digests as text: two uppercase hexadecimal digits per byte, high nibble first, no separators.
#pragma once

#include <string>

#include "interfaces/Host.h"

// A count of 0 or less gives the empty text.
std::wstring BytesToHex(const Byte *bytes, Int32 count);
