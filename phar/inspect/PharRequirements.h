// What a PHP must have to open a PHAR as it is: the oldest version and the extensions, each
// rule checked against PHP itself (see the README's list).
#pragma once

#include <string>
#include <vector>

#include "phar/format/PharFile.h"

// "PHP 8.1 or later with phar, zlib, openssl". `signatureType` is the trailer's type of a
// signed archive, 0 for an unsigned one; items as the handler keeps them, the stub first.
std::wstring PharRequirementsText(UInt32 signatureType, const std::vector<Tkav7zPharFile> &items);
