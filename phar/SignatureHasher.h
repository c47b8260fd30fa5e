// The hasher that checks a PHAR signature of a given type code.
#pragma once

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

// MD5 and SHA-512 always come from the plug-in's own hashers; SHA-1 and SHA-256 prefer the
// host's (the handler's catalogue first, then the module's). No hasher for types that the
// handler cannot verify.
TkavRef<IHasher> CreateSignatureHasher(UInt32 type, const Tkav7zCompressCodecsInfo *codecs);
