// What a text-mode transfer does to a PHAR: every line end of the file made CRLF, which
// breaks its manifest, its entry data or its signature. Given the damaged file's bytes, this
// tells whether putting each CRLF back to LF would make it whole again.
#pragma once

#include <string>

#include "hashing/CodecsInfo.h"

// Files larger than this are not read for the check.
constexpr size_t kMaxLineEndCheckSize = 64u << 20;

struct TPharLineEndCheck {
  // The bytes held CRLFs at all.
  bool HadCrlf = false;
  // With them put back: the stub ends, the manifest parses, and the entry data and the
  // signature's trailer fill the file exactly.
  bool ManifestFits = false;
  // And the digest signature matches (false for an unsigned archive and an OpenSSL one).
  bool SignatureMatches = false;
};

TPharLineEndCheck CheckLineEndsPutBack(const std::string &file, const Tkav7zCompressCodecsInfo *codecs);
