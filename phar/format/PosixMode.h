// The file-type bits of a POSIX mode, as hosts hand them over and list them. A PHAR entry
// stores only the permission bits; its type comes from what the entry is.
#pragma once

#include "interfaces/Host.h"

constexpr UInt32 kPosixTypeMask = 0170000;
constexpr UInt32 kPosixRegularFile = 0100000;
constexpr UInt32 kPosixDirectory = 0040000;
constexpr UInt32 kPosixSymbolicLink = 0120000;
