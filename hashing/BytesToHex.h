// Digests as text: two uppercase hexadecimal digits per byte, high nibble first, no separators;
// and numbers as the texts of the errors and methods show them.
#pragma once

#include <string>

#include "interfaces/Host.h"

// A count of 0 or less gives the empty text.
std::wstring BytesToHex(const Byte *bytes, Int32 count);
// A number in uppercase hexadecimal digits, without leading zeros ("0" for 0).
std::wstring NumberToHex(UInt32 n);
