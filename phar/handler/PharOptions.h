// The values of the handler's options (PharOptions.cpp), as the open and an update read them.
#pragma once

#include <optional>
#include <string>

#include "interfaces/Host.h"
#include "phar/format/EntryTimes.h"
#include "phar/write/PharCompression.h"

struct TPharOptions {
  // "a": the alias of a new archive.
  std::string Alias;
  // "h": 0 keeps the type of the archive being updated; a new archive is SHA-256.
  UInt32 SignatureType = 0;
  // "k": the private key file that signs, as the host names it; empty for none.
  std::wstring KeyFile;
  // "pk": the public key file that must have signed the archive, as the host names it; empty
  // for none. The host sets it before it opens the archive, so that neither the open's nor
  // the close's reset of the options clears it: only the next SetProperties does.
  std::wstring PinnedKeyFile;
  // "p": the permission bits that every new or changed file gets; none when not given.
  std::optional<UInt32> Permissions;
  // "ts" and "tsa"; the writer adds SOURCE_DATE_EPOCH.
  TPharEntryTimes Times;
  TPharCompression Compression;
};
